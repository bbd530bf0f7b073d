// reference.cpp - a real coder beside the measurement: libFLAC or libwavpack on a thread of its
// own, reading the recording's frames itself.
#include "lib/measure/reference.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/common/check.h"
#include "lib/common/frame.h"
#include "lib/input/fingerprint.h"
#include "lib/peer/flac_coder.h"
#include "lib/peer/wavpack_coder.h"

namespace measure {
namespace {

// Frames the coder's thread reads at a time: a multiple of 8, as
// fingerprint_frames needs, and as small as a pass's blocks.
constexpr int64_t kReadFrames = 8192;

// The coder and setting as the coders' programs name them: "flac -8", "wavpack -hh",
// "wavpack" for WavPack's normal mode.
std::string coder_name(ReferenceKind kind, const std::string& setting) {
  if (kind == ReferenceKind::kFlac) return "flac -" + setting;
  return setting == "normal" ? std::string("wavpack") : "wavpack -" + setting;
}

// One coder's steps, whichever it is.
class Coder {
 public:
  virtual ~Coder() = default;
  virtual Failure add_frames(const int16_t* interleaved, int64_t count) = 0;
  virtual Failure finish(peer::Figures& figures) = 0;
};

class Flac : public Coder {
 public:
  Failure start(const peer::FlacSettings& settings) { return coder_.start(settings); }
  Failure add_frames(const int16_t* interleaved, int64_t count) override {
    return coder_.add_frames(interleaved, count);
  }
  Failure finish(peer::Figures& figures) override { return coder_.finish(figures); }

 private:
  peer::FlacCoder coder_;
};

class Wavpack : public Coder {
 public:
  Failure start(const peer::WavpackSettings& settings) { return coder_.start(settings); }
  Failure add_frames(const int16_t* interleaved, int64_t count) override {
    return coder_.add_frames(interleaved, count);
  }
  Failure finish(peer::Figures& figures) override { return coder_.finish(figures); }

 private:
  peer::WavpackCoder coder_;
};

// The setting's FLAC level, or -1 when it names none.
int flac_level(const std::string& setting) {
  if (setting.size() != 1 || setting[0] < '0' || setting[0] > '8') return -1;
  return setting[0] - '0';
}

// The setting's WavPack mode; false when it names none.
bool wavpack_mode(const std::string& setting, peer::WavpackMode& mode) {
  for (const peer::WavpackMode candidate :
       {peer::WavpackMode::kFast, peer::WavpackMode::kNormal, peer::WavpackMode::kHigh,
        peer::WavpackMode::kVeryHigh}) {
    if (setting == peer::wavpack_mode_name(candidate)) {
      mode = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

bool reference_available() { return true; }

struct ReferenceRun::State {
  const input::Recording* recording = nullptr;
  std::unique_ptr<Coder> coder;
  ReferenceKind kind = ReferenceKind::kNone;
  std::string setting;
  std::thread thread;
  bool coding = false;  // started, not yet finished
  // Raised when the measurement no longer wants the figures.
  std::atomic<bool> abandoned{false};
  std::atomic<int64_t> coded_frames{0};
  // Set, under the lock, once the thread has done.
  std::mutex lock;
  std::condition_variable ended;
  bool over = false;
  // What the thread found: written by it, read after it was joined.
  Failure failure;
  uint64_t fingerprint = 0;
  peer::Figures figures;

  // Codes every frame, then says it is over.
  void run() noexcept {
    code();
    const std::lock_guard<std::mutex> hold(lock);
    over = true;
    ended.notify_all();
  }

  // Reads every frame, in blocks, and hands them to the coder.
  void code() noexcept {
    try {
      const input::Recording& r = *recording;
      const int64_t n = r.frames;
      std::vector<int16_t> frames(static_cast<std::size_t>(2 * std::min(kReadFrames, n)));
      for (int64_t first = 0; first < n; first += kReadFrames) {
        if (common::stop_requested(r.stop) || abandoned.load(std::memory_order_relaxed)) {
          failure = common::cancelled();
          return;
        }
        const int64_t count = std::min(kReadFrames, n - first);
        failure = r.reader->read(first, count, frames.data());
        if (failure.failed()) return;
        if (r.reader->may_change()) {
          fingerprint = input::fingerprint_frames(
              fingerprint, reinterpret_cast<const uint8_t*>(frames.data()),
              static_cast<std::size_t>(count) * common::kFrameBytes);
        }
        failure = coder->add_frames(frames.data(), count);
        if (failure.failed()) return;
        coded_frames.store(first + count, std::memory_order_relaxed);
      }
      failure = coder->finish(figures);
    } catch (const std::bad_alloc&) {
      failure = peer::out_of_memory();
    }
  }
};

ReferenceRun::ReferenceRun() : state_(std::make_unique<State>()) {}

ReferenceRun::~ReferenceRun() {
  if (state_->thread.joinable()) {
    state_->abandoned = true;
    state_->thread.join();
  }
}

Failure ReferenceRun::start(const input::Recording& recording, const ReferenceRequest& request,
                            int32_t segment_frames) {
  State& s = *state_;
  common::check(!s.coding && request.kind != ReferenceKind::kNone);
  s.recording = &recording;
  s.kind = request.kind;
  Failure started;
  if (request.kind == ReferenceKind::kFlac) {
    s.setting = request.setting.empty() ? std::to_string(peer::kDefaultFlacLevel) : request.setting;
    peer::FlacSettings settings;
    settings.level = flac_level(s.setting);
    if (settings.level < 0) {
      return common::invalid_argument(
          common::literal("FLAC's levels are 0 to 8, not '" + s.setting + "'"));
    }
    settings.sample_rate = request.sample_rate;
    settings.frames = recording.frames;
    settings.segment_frames = segment_frames;
    auto coder = std::make_unique<Flac>();
    started = coder->start(settings);
    s.coder = std::move(coder);
  } else {
    s.setting = request.setting.empty() ? "hh" : request.setting;
    peer::WavpackSettings settings;
    if (!wavpack_mode(s.setting, settings.mode)) {
      return common::invalid_argument(
          common::literal("WavPack's modes are f, normal, h and hh, not '" + s.setting + "'"));
    }
    settings.sample_rate = request.sample_rate;
    settings.frames = recording.frames;
    settings.segment_frames = segment_frames;
    auto coder = std::make_unique<Wavpack>();
    started = coder->start(settings);
    s.coder = std::move(coder);
  }
  if (started.failed()) {
    // A recording the coder cannot take (its sample rate) is the recording's problem.
    if (started.code == common::ErrorCode::kInvalidArgument) {
      started.code = common::ErrorCode::kInvalidInput;
    }
    started.message = common::literal("the reference coder (" + coder_name(s.kind, s.setting) +
                                      ") cannot code it: ") +
                      started.message;
    return started;
  }
  s.coding = true;
  try {
    s.thread = std::thread([&s] { s.run(); });
  } catch (const std::system_error&) {
    // No thread to be had: finish codes the frames itself.
  }
  return {};
}

double ReferenceRun::done() const {
  const State& s = *state_;
  if (s.recording == nullptr) return 0.0;
  return static_cast<double>(s.coded_frames.load(std::memory_order_relaxed)) /
         static_cast<double>(s.recording->frames);
}

Failure ReferenceRun::finish(ReferenceFigures& figures, uint64_t& fingerprint,
                             const std::function<void()>& waiting) {
  State& s = *state_;
  common::check(s.coding);
  s.coding = false;
  if (s.thread.joinable()) {
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(s.lock);
        if (s.ended.wait_for(hold, std::chrono::milliseconds(100), [&s] { return s.over; })) break;
      }
      if (waiting) waiting();
    }
    s.thread.join();
  } else {
    s.code();
  }
  fingerprint = s.fingerprint;
  if (s.failure.failed()) return s.failure;
  figures = ReferenceFigures{};
  figures.coder = s.kind == ReferenceKind::kFlac ? "flac" : "wavpack";
  figures.setting = s.figures.setting;
  figures.library = s.figures.library;
  figures.version = s.figures.version;
  figures.vendor = s.figures.vendor;
  figures.bytes = s.figures.bytes;
  figures.blocks = static_cast<int64_t>(s.figures.blocks.size());
  figures.bits_per_value = s.figures.bits_per_value;
  figures.ratio = s.figures.ratio;
  figures.segment_bytes = std::move(s.figures.segment_bytes);
  return {};
}

}  // namespace measure
