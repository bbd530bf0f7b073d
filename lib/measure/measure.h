// measure.h - one recording through every stage: predict, count, code, verify.
#pragma once

#include <cstdint>
#include <functional>

#include "lib/coding/decoder.h"
#include "lib/coding/model.h"
#include "lib/common/failure.h"
#include "lib/common/md5.h"
#include "lib/input/recording.h"
#include "lib/measure/explain_report.h"
#include "lib/measure/reference.h"
#include "lib/measure/timeline.h"
#include "lib/predict/predictor.h"

namespace measure {

// The recording the passes read comes from the input room below; how anything fails, from common.
using common::Failure;
using input::Recording;

struct MeasureOptions {
  // Also compute the CRC-32 of each channel's values after prediction and of
  // each coded stream; costs a pass over each.
  bool checksums = false;
  // For tests: the check behind the encoder gives up after this many
  // blocks, as it does when a long run of 0xFF bytes holds a stream's end
  // open, so that the verification that then follows is reached. Negative:
  // never.
  int32_t check_gives_up_after = -1;
  // Called with the share of the work done, 0 to 1, from one thread only;
  // may be empty.
  std::function<void(double)> progress;
  // Threads the measurement may use, at least 1. The figures are the same
  // for every count.
  int threads = 1;
  // Frames each thread's stretch of a pass holds at least, and four times
  // the frames a recording needs for its channels to be coded on threads of
  // their own (coding a frame costs several times what training or counting
  // it does): fewer are not worth starting a thread for, whose start can
  // cost a millisecond on a busy machine (a 30-second clip, in ten
  // stretches, takes some 6% less time than in five). Tests lower it to
  // split short recordings.
  int64_t min_thread_frames = int64_t{1} << 17;
  // Threads from which the coding pass spreads each channel over several:
  // its range chain walked alone on one thread at a time while the others
  // code its blocks again from the chain's ranges and check them. Below it,
  // coding gives each channel one thread, encoder and check side by side.
  int spread_threads = 6;
  // Frames per block of the spread coding pass at most, and a quarter of it
  // at least: within those the blocks hold about 65536 symbols at the
  // symbols per value counted, so that a loud recording's blocks take no
  // more memory than quiet ones'; each block costs its chain a few
  // microseconds of handing over. Tests lower it to
  // put block boundaries anywhere in a short recording.
  int32_t spread_block_frames = 32768;
  // For tests: joined blocks a channel of the spread coding pass keeps
  // unchecked while their stream bytes are not final, before the oldest
  // waits with its values packed (0: every such block waits).
  int spread_held_blocks = 6;
  // For tests: both channels' sums of squares start here instead of at 0, so
  // that the switch to row-by-row training sums falls where a test wants it
  // in a short recording. While the true sums stay within 2^53 the figures
  // do not change: there the exact sums equal the row-by-row ones.
  int64_t squares_start = 0;
  // Frames per segment of each channel's timeline, gathered while coding; 0:
  // no timeline.
  int32_t segment_frames = 0;
  // Also measure the ladder of predictors (see explain.h); with segments, the
  // per-segment refit and the figures per segment too.
  bool explain = false;
  // For tests: segments longer than this have the per-segment refit's sums
  // gathered row by row in a pass of their own, not as exact integers in the
  // training pass. Up to 2^23 frames per segment the exact sums equal the
  // row-by-row ones, every product being at most 2^30.
  int32_t exact_segment_frames = int32_t{1} << 23;
  // Also take the MD5 of the frames measured (MeasureReport::audio_md5), on a thread of its own
  // beside the coding pass where that pass runs on threads, else on its thread. Benchmarks turn
  // it off to see what it costs.
  bool audio_md5 = true;
  // Also code the frames with a real coder, beside the passes (reference.h).
  ReferenceRequest reference;
};

struct ChannelReport {
  const char* name;  // "lead" or "follow"
  int32_t defect;    // unknowns the solver left unsolved for this channel
  int coefficient_count;
  double coefficients[predict::kFollowUnknowns];  // NaN where unsolved
  // CRC-32 (zlib's) of the n values after prediction, 4 little-endian bytes
  // each; 0 unless checksums were asked for.
  uint32_t residual_crc32;
  uint64_t stream_bytes;  // body plus the 7 closing bytes
  uint32_t stream_crc32;  // CRC-32 of the stream; 0 unless asked for
  int32_t coded_end;      // n, or the index where coding had to end
  coding::Verification verification;
  SampleLevels levels;  // the raw samples' level over every frame, gathered while counting
};

// A value the coder cannot take: its code needs more than 24 positions.
struct ValueOutOfRange {
  const char* channel = nullptr;  // nullptr when every value fits
  int32_t index = 0;
  int32_t value = 0;
};

struct MeasureReport {
  int32_t frames = 0;
  // Set when a pass could not read the recording again, or read something
  // else than at first (the file changed while it was measured): then
  // nothing else in the report holds.
  Failure failure;
  // When set, nothing was counted or coded and only frames, the channels'
  // defects and coefficients are filled in.
  ValueOutOfRange out_of_range;
  ChannelReport channels[2];  // lead, then follow
  // Whether every value was verified right behind the encoder, in the coding
  // pass; false when the verification took a pass of its own.
  bool checked_behind = true;
  // Blocks whose check waited for their stream bytes to settle (both channels).
  int64_t waited_blocks = 0;
  coding::PositionModel model;
  // Lead, then follow, with segment_frames; empty otherwise.
  ChannelTimeline timelines[2];
  // With explain.
  ExplainReport explain;
  // With audio_md5, once the coding pass has read every frame: the MD5 of the frames measured,
  // each frame's two samples in the order the input holds its channels, 16-bit little-endian
  // (as a FLAC file's signature takes a stereo file's samples).
  bool audio_md5_taken = false;
  common::Md5Digest audio_md5{};
  // With a reference coder.
  bool referenced = false;
  ReferenceFigures reference;
};

// Runs the stages on a loaded recording. Each pass reads the frames again
// and forms the values after prediction afresh, block by block.
MeasureReport measure_recording(const Recording& recording, const MeasureOptions& options);

// The training pass alone, as measure_recording runs it: the normal
// equations summed over the recording (zeroed first).
Failure train_recording(const Recording& recording, const MeasureOptions& options,
                        predict::NormalEquations& equations);

// stream_bytes * 0.5 / n: the coded size over one channel's raw size.
double compression_ratio(uint64_t stream_bytes, int32_t n);

}  // namespace measure
