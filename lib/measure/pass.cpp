// pass.cpp - one pass over a recording: its frames read again block by block, the samples as
// integers and doubles, the values after prediction; the stretches threads share a pass in.
#include "lib/measure/pass.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

#include "lib/coding/symbols.h"
#include "lib/common/failure.h"
#include "lib/common/frame.h"

namespace measure {

void release_free_memory() {
#if defined(__GLIBC__)
  // Hands free heap pages back to the system; with a C library other than glibc the function does
  // nothing.
  malloc_trim(0);
#endif
}

std::vector<PassBuffers> make_buffers(int32_t n, std::size_t threads, int32_t block_frames) {
  std::vector<PassBuffers> buffers;
  buffers.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) buffers.emplace_back(n, block_frames);
  return buffers;
}

std::vector<Span> split_frames(int64_t n, const MeasureOptions& options) {
  // The floor of 8 frames per stretch keeps every span non-empty after the rounding below; a
  // recording too short for even one full stretch gives 0 here and is clamped to one span.
  const int64_t most = n / std::max<int64_t>(options.min_thread_frames, 8);
  const int threads =
      options.explain ? std::min(options.threads, kMostExplainStretches) : options.threads;
  const auto parts = static_cast<int>(std::clamp<int64_t>(most, 1, threads));
  std::vector<Span> spans;
  int64_t begin = 0;
  for (int part = 1; part <= parts; ++part) {
    // Inner boundaries are rounded down to multiples of 8 and the last span takes the remainder:
    // 1000 frames in 3 parts give 0-328, 328-664 and 664-1000.
    const int64_t end = part == parts ? n : n * part / parts / 8 * 8;
    spans.push_back(Span{begin, end});
    begin = end;
  }
  return spans;
}

Failure finish_stretches(const Recording& recording, const StretchRead* reads, std::size_t count,
                         Fingerprint& expected) {
  uint64_t fingerprint = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The failure returned is the first in stretch order, whichever thread failed first.
    if (reads[i].failure.failed()) return reads[i].failure;
    const auto bytes =
        static_cast<std::size_t>((reads[i].span.end - reads[i].span.begin) * common::kFrameBytes);
    // Reads must be in frame order without gaps, since each stretch's fingerprint is appended to
    // that of all before it, using its length in bytes.
    fingerprint = input::combine_fingerprints(fingerprint, reads[i].fingerprint, bytes);
  }
  // With no earlier reading to compare against, this pass's fingerprint becomes the one later
  // passes must match.
  if (!expected.taken) {
    expected = Fingerprint{fingerprint, true};
    return {};
  }
  if (recording.reader->may_change() && fingerprint != expected.value) {
    return input::changed_while_measured(*recording.reader);
  }
  return {};
}

bool all_fit_model(const int32_t* values, int32_t count) {
  uint32_t outside = 0;
  for (int32_t k = 0; k < count; ++k) {
    // |v| <= 2^23 - 1 exactly when v + 2^23 - 1 lies in 0 .. 2^24 - 2.
    const uint32_t shifted = static_cast<uint32_t>(values[k]) + coding::kMaxCodableMagnitude;
    outside |= static_cast<uint32_t>(shifted > 2u * coding::kMaxCodableMagnitude);
  }
  return outside == 0;
}

bool Pass::next() {
  if (common::stop_requested(recording_.stop) && !failure_.failed()) {
    failure_ = common::cancelled();
    return false;
  }
  // Steps past the block handed out by the previous call, so progress counts only blocks the
  // caller has finished with.
  first_ += count_;
  if (share_.report != nullptr && *share_.report) {
    const double done = static_cast<double>(first_ - span_.begin) /
                        static_cast<double>(std::max<int64_t>(span_.end - span_.begin, 1));
    (*share_.report)((share_.start + share_.size * done) / PassShare::kTotal);
  }
  if (first_ >= span_.end || failure_.failed()) return false;
  count_ = static_cast<int32_t>(std::min<int64_t>(block_, span_.end - first_));
  // History may reach back before the span's start, so a stretch beginning mid-recording still has
  // the real samples preceding it; only the recording's start shortens it.
  const auto history = static_cast<int32_t>(std::min<int64_t>(first_, kHistory));
  history_ = history;
  failure_ = recording_.reader->read(first_ - history, history + count_, frames_.data());
  if (failure_.failed()) return false;
  // The fingerprint is taken of the frames as the reader gives them.
  if (recording_.reader->may_change()) {
    // History frames are skipped because an earlier block or stretch already fingerprinted them.
    const auto* own = reinterpret_cast<const uint8_t*>(frames_.data() + 2 * history);
    fingerprint_ = input::fingerprint_frames(
        fingerprint_, own, static_cast<std::size_t>(count_) * common::kFrameBytes);
  }
  // Plain loops over whole arrays, which the compiler turns into vector code.
  const int16_t* frames = frames_.data();
  // Shorter history is shifted right, so the block's own first sample is always at index kHistory.
  int32_t* lead = raw_[0].data() + kHistory - history;
  int32_t* follow = raw_[1].data() + kHistory - history;
  const int32_t total = history + count_;
  const int follow_at = recording_.swapped ? 1 : 0;
  for (int32_t k = 0; k < total; ++k) {
    follow[k] = frames[2 * k + follow_at];
    lead[k] = frames[2 * k + 1 - follow_at];
  }
  for (int c = 0; c < 2; ++c) {
    const int32_t* from = raw_[c].data() + kHistory - history;
    double* to = samples_[c].data() + kHistory - history;
    for (int32_t k = 0; k < total; ++k) to[k] = from[k];
  }
  return true;
}

}  // namespace measure
