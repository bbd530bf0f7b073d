// batch.cpp - several files measured side by side, their results handed on in the order given.
#include "app/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "app/out_of_memory.h"

namespace app {
namespace {

stereo_ratio::Measurement failed_measurement(stereo_ratio::ErrorCode code, const std::string& file,
                                             const char* problem) {
  stereo_ratio::Measurement measurement;
  measurement.mutable_error().set_code(code);
  try {
    measurement.mutable_error().set_message(file + ": " + problem);
  } catch (...) {
    // No room for the message: the code still says what happened, and the
    // printing side names the file.
  }
  return measurement;
}

// One file, whatever happens: the library turns its own allocation failures
// into kOutOfMemory, and anything thrown here is caught too. cancel, when
// given and the options have no stop flag of their own, ends the
// measurement early once it holds true.
stereo_ratio::Measurement measure_one(const std::string& file, std::size_t index,
                                      const stereo_ratio::Options& options, Progress& progress,
                                      const std::atomic<bool>* cancel = nullptr) {
  const MemoryContext context(file);
  try {
    stereo_ratio::Options file_options = options;
    if (file_options.stop() == nullptr) file_options.set_stop(cancel);
    file_options.set_progress([&progress, index](double share) {
      progress.set_share(index, share);
      progress.tick();
    });
    return stereo_ratio::measure_file(file, file_options);
  } catch (const std::bad_alloc&) {
    return failed_measurement(stereo_ratio::ErrorCode::kOutOfMemory, file, "out of memory");
  } catch (...) {
    return failed_measurement(stereo_ratio::ErrorCode::kInvalidInput, file,
                              "the measurement failed unexpectedly");
  }
}

bool measure_one_by_one(const std::vector<std::string>& files, const stereo_ratio::Options& options,
                        Progress& progress, const EmitMeasurement& emit) {
  for (std::size_t index = 0; index < files.size(); ++index) {
    progress.tick();
    stereo_ratio::Measurement measurement = measure_one(files[index], index, options, progress);
    progress.finish_file(index, measurement.ok() ? measurement.result().frames() : 0);
    if (!emit(index, measurement)) return false;
    restore_memory_reserve();
  }
  return true;
}

// What the workers and the emitting thread share.
struct Shared {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t next = 0;  // the next file a worker takes
  bool stop = false;
  // Raised with stop: the measurements under way end at their next block,
  // so that a batch whose output was closed (| head) ends at once.
  std::atomic<bool> cancel{false};
  std::vector<std::optional<stereo_ratio::Measurement>> results;
  // Open files can run out (a low `ulimit -n`) when many measurements hold
  // theirs at once. A measurement that met that, while others held files,
  // waits for one of them to end and is tried again, and from then on fewer
  // measurements run at a time: the batch never loses a file to its own
  // parallelism.
  std::condition_variable room;  // a measurement ended
  int running = 0;               // measurements under way
  int allowed = 0;               // measurements allowed at once
  uint64_t ended = 0;            // measurements ended so far
  // With automatic threads, the CPUs are shared out between the
  // measurements side by side: each takes its share of those the running
  // ones leave, counting the ones still to start beside it.
  bool share_cpus = false;
  int cpus = 1;             // the CPUs this process may run on
  int cpus_taken = 0;       // threads the running measurements hold
  std::size_t started = 0;  // measurements started (each file's first try)
};

// Whether the measurement failed for want of a file descriptor.
bool out_of_descriptors(const stereo_ratio::Measurement& measurement) {
  return measurement.error().code() == stereo_ratio::ErrorCode::kCannotRead &&
         (measurement.error().system_error() == EMFILE ||
          measurement.error().system_error() == ENFILE);
}

// Measures file index, within the number of measurements allowed at once,
// again after another ends as long as it meets no free descriptor; false
// when the batch was stopped first.
bool measure_within_room(const std::vector<std::string>& files, std::size_t index,
                         const stereo_ratio::Options& options, Progress& progress, Shared& shared,
                         stereo_ratio::Measurement& measurement) {
  bool first_try = true;
  for (;;) {
    uint64_t ended_before;
    stereo_ratio::Options file_options = options;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.room.wait(lock, [&] { return shared.stop || shared.running < shared.allowed; });
      if (shared.stop) return false;
      ++shared.running;
      if (first_try) ++shared.started;
      first_try = false;
      ended_before = shared.ended;
      if (shared.share_cpus) {
        file_options.set_threads(cpu_share(shared.cpus, shared.cpus_taken, shared.running,
                                           shared.allowed, files.size() - shared.started));
        shared.cpus_taken += file_options.threads();
      }
    }
    measurement = measure_one(files[index], index, file_options, progress, &shared.cancel);
    bool again = false;
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      --shared.running;
      ++shared.ended;
      if (shared.share_cpus) shared.cpus_taken -= file_options.threads();
      // Others held files, or closed theirs meanwhile: room will come. Alone
      // with nothing closed, the process cannot open this file at all.
      if (out_of_descriptors(measurement) &&
          (shared.running > 0 || shared.ended != ended_before + 1)) {
        shared.allowed = std::max(1, std::min(shared.allowed, shared.running));
        again = true;
      }
    }
    shared.room.notify_all();
    if (!again) return true;
  }
}

void work(const std::vector<std::string>& files, const stereo_ratio::Options& options,
          Progress& progress, Shared& shared) {
  for (;;) {
    std::size_t index;
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      if (shared.stop || shared.next >= files.size()) return;
      index = shared.next++;
    }
    stereo_ratio::Measurement measurement;
    if (!measure_within_room(files, index, options, progress, shared, measurement)) return;
    progress.finish_file(index, measurement.ok() ? measurement.result().frames() : 0);
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      shared.results[index] = std::move(measurement);
    }
    shared.done.notify_all();
  }
}

// Stops the workers and waits for them however the emitting thread leaves,
// an exception included: a std::thread still running at its destruction
// would terminate the process.
class Workers {
 public:
  explicit Workers(Shared& shared) : shared_(shared) {}
  ~Workers() {
    {
      const std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.stop = true;
    }
    shared_.cancel = true;
    shared_.room.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  std::vector<std::thread>& threads() { return threads_; }

 private:
  Shared& shared_;
  std::vector<std::thread> threads_;
};

}  // namespace

int cpu_share(int cpus, int cpus_taken, int running, int allowed, std::size_t to_start) {
  const int beside = std::min(std::max(allowed - running, 0),
                              static_cast<int>(std::min<std::size_t>(to_start, INT_MAX)));
  return std::max(1, (cpus - cpus_taken) / (beside + 1));
}

bool measure_in_order(const std::vector<std::string>& files, const stereo_ratio::Options& options,
                      int workers, Progress& progress, const EmitMeasurement& emit) {
  const std::size_t wanted = std::min(files.size(), static_cast<std::size_t>(workers));
  if (wanted <= 1) return measure_one_by_one(files, options, progress, emit);

  Shared shared;
  shared.results.resize(files.size());
  shared.allowed = static_cast<int>(wanted);
  shared.share_cpus = options.threads() == 0;
  shared.cpus = stereo_ratio::available_cpus();
  Workers running(shared);
  running.threads().reserve(wanted);
  for (std::size_t started = 0; started < wanted; ++started) {
    try {
      running.threads().emplace_back(work, std::cref(files), std::cref(options), std::ref(progress),
                                     std::ref(shared));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the files
    }
  }
  if (running.threads().empty()) return measure_one_by_one(files, options, progress, emit);
  {
    // Fewer threads than wanted: the CPUs go to those there are.
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.allowed = std::min(shared.allowed, static_cast<int>(running.threads().size()));
  }

  for (std::size_t index = 0; index < files.size(); ++index) {
    stereo_ratio::Measurement measurement;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      while (!shared.results[index].has_value()) {
        lock.unlock();
        progress.tick();
        lock.lock();
        shared.done.wait_for(lock, std::chrono::milliseconds(250),
                             [&] { return shared.results[index].has_value(); });
      }
      measurement = std::move(*shared.results[index]);
      shared.results[index].reset();
    }
    if (!emit(index, measurement)) return false;
    restore_memory_reserve();
  }
  return true;
}

}  // namespace app
