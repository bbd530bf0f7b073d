// train_time.cpp - the training pass alone, timed: the least-squares sums over one recording, as a
// measurement gathers them, on a given number of threads.
//
// usage: train_time [--threads N] [--rounds R] FILE
//
// Loads the recording as the tool does, then runs the training pass R times
// (default 3) with N threads (default 0: as many as the process may run on)
// and prints the fastest round's wall-clock seconds, the median's, and a
// checksum of the sums' bits, so that builds and thread counts can be compared
// for equal results:
//   train S median S threads N rows R sums XXXXXXXXXXXXXXXX
// Status 0, or 1 with a message on stderr when the file cannot be read.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/recording_bench.h"
#include "lib/measure/measure.h"
#include "lib/measure/workers.h"

namespace {

// FNV-1a over the bytes of both systems.
uint64_t checksum(const predict::NormalEquations& eq) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&eq);
  uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < sizeof eq; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingRun run;
  int status = 0;
  if (!bench::prepare_run(argc, argv, "train_time", 3, run, status)) return status;
  const int threads = run.threads;
  const int rounds = run.rounds;
  const input::Recording& recording = run.recording;
  const std::string& path = run.path;
  measure::MeasureOptions measure_options;
  measure_options.threads = measure::thread_count(threads);
  const auto equations = std::make_unique<predict::NormalEquations>();
  std::vector<double> seconds;
  uint64_t sums = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const common::Failure failure =
        measure::train_recording(recording, measure_options, *equations);
    const auto end = std::chrono::steady_clock::now();
    if (failure.failed()) {
      std::fprintf(stderr, "train_time: %s: %s\n", path.c_str(), failure.message.c_str());
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(end - start).count());
    const uint64_t h = checksum(*equations);
    if (round > 0 && h != sums) {
      std::fprintf(stderr, "train_time: %s: the sums differ between rounds\n", path.c_str());
      return 1;
    }
    sums = h;
  }
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  std::printf("train %.6f median %.6f threads %d rows %lld sums %016llx\n", sorted.front(),
              sorted[sorted.size() / 2], measure_options.threads,
              static_cast<long long>(std::max<int32_t>(recording.frames - 31, 0)),
              static_cast<unsigned long long>(sums));
  return 0;
}
