// timeline.h - where a channel's bits go: its coded bytes, level and prediction gain, segment by
// segment, gathered as the coding pass codes each block.
//
// Read me first:
// - A segment's bytes are the renormalisation steps of its values' symbols:
//   the encoder writes one body byte per step and carries only change bytes
//   already written, so the segments' bytes plus the 7 closing bytes are the
//   stream's length exactly. A block that spans two segments is split at the
//   symbol where the later segment's first value begins.
// - Every sum is an exact integer, so the totals do not depend on how the
//   recording was cut into blocks or on how many threads coded it.
// - The decibels come from IEEE operations alone (no libm), so they have the
//   same bits on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace measure {

// A sum of squares that cannot overflow: values after prediction reach
// 2^23 - 1, whose squares summed over 2^31 frames pass 2^64.
struct WideSum {
  uint64_t low = 0;
  uint64_t high = 0;  // the carries out of low

  void add(uint64_t term) {
    low += term;
    high += low < term ? 1 : 0;
  }
  // The sum rounded once to the nearest double (ties to even).
  double to_double() const;
};

// The raw samples' level over some frames, as exact totals: what the RMS,
// the peak and the clipped count are figured from.
struct SampleLevels {
  uint64_t squares = 0;  // sum of the squares, at most 2^30 each: below 2^61 for 2^31 frames
  int32_t peak = 0;      // largest magnitude, 0 .. 32768
  int32_t clipped = 0;   // samples at -32768 or 32767
  // Adds other's frames: the totals do not depend on how frames were split.
  void add(const SampleLevels& other) {
    squares += other.squares;
    peak = other.peak > peak ? other.peak : peak;
    clipped += other.clipped;
  }
};

// Adds count raw samples to levels; plain loops the compiler makes vector code of.
void add_sample_levels(SampleLevels& levels, const int32_t* samples, int64_t count);

// One segment of one channel, as exact totals.
struct SegmentTotals {
  uint64_t body_bytes = 0;      // renormalisation steps of the segment's coded symbols
  int32_t frames = 0;           // frames the segment covers in this channel
  int32_t coded_values = 0;     // values coded in full (index 0 is never coded)
  uint64_t sample_squares = 0;  // sum of the raw samples' squares (at most 2^30 each)
  WideSum value_squares;        // sum of the squares of the values after prediction
  int32_t peak = 0;             // largest magnitude of a raw sample, 0 .. 32768
  int32_t clipped = 0;          // raw samples at -32768 or 32767
};

// A channel's segments as the coding pass fills them.
struct ChannelTimeline {
  int32_t segment_frames = 0;  // frames per segment; 0: no timeline
  // Sized for the whole recording before coding starts; cut back to the
  // segments reached once coding ends (a cut channel reaches fewer).
  std::vector<SegmentTotals> segments;
  std::size_t reached = 0;  // segments that hold at least one frame
};

// Sizes timeline for a recording of n frames in segments of segment_frames.
//   IN  n >= 1, segment_frames >= 1
void start_timeline(ChannelTimeline& timeline, int32_t n, int32_t segment_frames);

// Adds one coded block of a channel: frames first .. first+count-1, which
// arrive in order, block after block.
//   IN  samples, values  the block's raw samples and values after prediction
//   IN  symbols, splits  the block's symbols as the encoder expanded them and
//                        their splits, the first symbols_coded of them coded
//                        (bit 31 of a split marks a renormalisation step), as
//                        the encoder recorded them (SplitRecord)
//   IN  body_bytes       the body bytes the block produced
//   IN  coded_end        the encoder's coded_end after the block: 0 while
//                        coding goes on, else the index coding ended at;
//                        frames past it are not added
void add_coded_block(ChannelTimeline& timeline, const int32_t* samples, const int32_t* values,
                     int32_t first, int32_t count, const uint8_t* symbols, const uint32_t* splits,
                     std::size_t symbols_coded, uint64_t body_bytes, int32_t coded_end);

// Cuts the segments back to those reached.
void finish_timeline(ChannelTimeline& timeline);

// The level of a mean square in dB relative to full scale, 32768 squared:
// 10 log10(sum / (count * 2^30)). NaN for count 0, -infinity for sum 0.
double level_dbfs(double sum_of_squares, int64_t count);

}  // namespace measure
