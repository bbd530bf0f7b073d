// pass.h - one pass over a recording: its frames read again block by block, the samples as
// integers and doubles, the values after prediction; the stretches threads share a pass in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "lib/input/fingerprint.h"
#include "lib/input/recording.h"
#include "lib/measure/measure.h"
#include "lib/predict/residuals.h"

namespace measure {

// Frames per block of a pass; a multiple of 8, as fingerprint_frames needs.
// Small, so that each thread's buffers stay small (about 0.3 MB: memory does
// not grow with the thread count), yet long enough that a block's fixed costs
// (a read, the history before it) are lost among its frames.
constexpr int32_t kPassFrames = 1 << 13;
constexpr int32_t kHistory = predict::kBlockHistory;

// A pass's buffers, made once for all passes: memory the process has
// touched before costs no page faults. Sized for the longest block the
// recording has, so that a short one does not pay for a whole block; a pass
// reads blocks of block_frames (kPassFrames unless a pass wants longer ones).
struct PassBuffers {
  explicit PassBuffers(int32_t n, int32_t block_frames = kPassFrames)
      : block(std::max(std::min(block_frames, n), 1)) {
    const auto frames_held = static_cast<std::size_t>(block);
    const std::size_t with_history = frames_held + kHistory;
    frames.resize(with_history * 2);
    for (int c = 0; c < 2; ++c) {
      raw[c].resize(with_history);
      samples[c].resize(with_history);
      values[c].resize(frames_held);
    }
  }
  int32_t block;  // frames a pass reads at a time into these buffers
  std::vector<int16_t> frames;
  std::vector<int32_t> raw[2];
  std::vector<double> samples[2];
  std::vector<int32_t> values[2];
};

// Gives the memory that was let go back to the system where the C library
// keeps it for the process (glibc keeps each thread's freed memory in a pool
// of that thread's): so that the next pass, whose threads draw from other
// pools, does not add its memory to what a pass before it held.
void release_free_memory();

// Buffers for `threads` threads' passes, in blocks of block_frames.
std::vector<PassBuffers> make_buffers(int32_t n, std::size_t threads,
                                      int32_t block_frames = kPassFrames);

// Where a pass stands in the whole measurement, for the progress callback:
// training and counting take one share each, coding and checking three.
struct PassShare {
  const std::function<void(double)>* report = nullptr;
  double start = 0.0;  // shares done before this pass
  double size = 0.0;   // this pass's shares
  static constexpr double kTotal = 5.0;
};

// Frames [begin, end) of the recording.
struct Span {
  int64_t begin;
  int64_t end;
};

// Stretches a pass takes at most when the ladder of predictors rides on it:
// each thread then tallies every rung's values in tables of its own (some
// 1 MB), and more than eight save no time worth that, coding being the
// longest pass.
constexpr int kMostExplainStretches = 8;

// Splits [0, n) into stretches for up to options.threads threads (see
// kMostExplainStretches), of about equal length and at least
// options.min_thread_frames, each but the last a whole number of 8 frames
// (fingerprints of the stretches then combine; see combine_fingerprints).
std::vector<Span> split_frames(int64_t n, const MeasureOptions& options);

// What one thread's stretch of a pass read: the failure that ended it, if
// any, and the fingerprint of its frames.
struct StretchRead {
  Failure failure;
  uint64_t fingerprint = 0;
  Span span{0, 0};
};

// The fingerprint of the frames a measurement compares every pass with: the
// one taken when the recording was loaded, or else the first pass's.
struct Fingerprint {
  uint64_t value = 0;
  bool taken = false;
};

// The failure that ended the first stretch that failed, or, when every
// stretch was read, whether their frames together differ from those first
// read (the file changed while it was measured). With no fingerprint taken
// yet, these frames are the first read: theirs is taken.
Failure finish_stretches(const Recording& recording, const StretchRead* reads, std::size_t count,
                         Fingerprint& expected);

// Whether every one of count values fits the model; no early exit, so that
// it runs as vector code.
bool all_fit_model(const int32_t* values, int32_t count);

// One pass over a span of the recording: each block's samples as integers
// and doubles, with kHistory samples before the block, and its values after
// prediction.
class Pass {
 public:
  Pass(const Recording& recording, PassBuffers& buffers, PassShare share)
      : Pass(recording, buffers, Span{0, recording.frames}, share) {}
  Pass(const Recording& recording, PassBuffers& buffers, Span span, PassShare share)
      : recording_(recording),
        span_(span),
        share_(share),
        first_(span.begin),
        block_(buffers.block),
        frames_(buffers.frames),
        raw_(buffers.raw),
        samples_(buffers.samples),
        values_(buffers.values) {}

  // Reads the next block; false at the end or when reading failed.
  bool next();

  // The failure that ended the pass, if any: a read error, or frames that
  // differ from those first read (for a pass over the whole recording).
  Failure finish(Fingerprint& expected) const {
    const StretchRead read = stretch_read();
    return finish_stretches(recording_, &read, 1, expected);
  }

  // What the pass read, for combining with other stretches.
  StretchRead stretch_read() const { return StretchRead{failure_, fingerprint_, span_}; }

  int64_t first() const { return first_; }
  int32_t count() const { return count_; }
  const double* samples(int c) const { return samples_[c].data() + kHistory; }
  // The block's raw samples as integers; raw(c)[k] is index first + k.
  const int32_t* raw(int c) const { return raw_[c].data() + kHistory; }
  // The block's frames as the reader gave them (before any swap): follow then lead of each,
  // count() of them.
  const int16_t* frames() const { return frames_.data() + 2 * history_; }

  // Forms the block's values after prediction; values(c)[k] is index first + k.
  void predict(const double* lead_coefficients, const double* follow_coefficients) {
    predict::predict_block(lead_coefficients, follow_coefficients, first_, count_, samples(0),
                           samples(1), raw_[0].data() + kHistory, raw_[1].data() + kHistory,
                           values_[0].data(), values_[1].data());
  }
  // The same for one channel only.
  void predict_channel(int c, const double* coefficients) {
    predict::predict_channel_block(c, coefficients, first_, count_, samples(0), samples(1),
                                   raw_[c].data() + kHistory, values_[c].data());
  }
  const int32_t* values(int c) const { return values_[c].data(); }
  // Whether channel c's coded values (all but index 0's) fit the model, as
  // counting found them to; false only when the frames changed since.
  bool values_fit(int c) const {
    const int32_t k0 = first_ == 0 ? 1 : 0;
    return all_fit_model(values(c) + k0, count_ - k0);
  }
  // The failure for values that no longer fit.
  Failure changed_since_counted() const {
    return input::changed_while_measured(*recording_.reader);
  }

 private:
  const Recording& recording_;
  Span span_;
  PassShare share_;
  int64_t first_;
  int32_t block_;
  int32_t count_ = 0;
  int32_t history_ = 0;  // frames read before the block, for its history
  uint64_t fingerprint_ = 0;
  Failure failure_;
  std::vector<int16_t>& frames_;
  std::vector<int32_t> (&raw_)[2];
  std::vector<double> (&samples_)[2];
  std::vector<int32_t> (&values_)[2];
};

// Work another part of the measurement does on the blocks a pass reads, on
// the thread that read them: worker is the index of the stretch the block
// belongs to (split_frames), whose blocks arrive in order.
using BlockWork = std::function<void(int worker, const Pass& pass)>;

}  // namespace measure
