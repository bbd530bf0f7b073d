// timeline.cpp - where a channel's bits go: its coded bytes, level and prediction gain, segment by
// segment, gathered as the coding pass codes each block.
#include "lib/measure/timeline.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "lib/coding/symbols.h"
#include "lib/common/check.h"
#include "lib/common/ieee_log.h"
#include "lib/common/multiversion.h"

namespace measure {
namespace {

// Values whose squares one uint64 sums before it joins a WideSum: each square
// is below 2^46, so 2^16 of them stay below 2^62.
constexpr int64_t kSquaresPerPartialSum = int64_t{1} << 16;

// Adds frames' raw samples and values after prediction to a segment's sums.
SR_MULTIVERSION void add_signal(SegmentTotals& totals, const int32_t* samples,
                                const int32_t* values, int64_t count) {
  SampleLevels levels;
  add_sample_levels(levels, samples, count);
  totals.sample_squares += levels.squares;
  totals.peak = std::max(totals.peak, levels.peak);
  totals.clipped += levels.clipped;
  for (int64_t start = 0; start < count; start += kSquaresPerPartialSum) {
    const int64_t stop = std::min(count, start + kSquaresPerPartialSum);
    uint64_t value_squares = 0;
    for (int64_t k = start; k < stop; ++k) {
      const int32_t value = values[k];
      const uint64_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
      value_squares += magnitude * magnitude;
    }
    totals.value_squares.add(value_squares);
  }
}

// Body bytes of the symbols [begin, end) of a block: their renormalisation steps.
uint64_t renormalisation_steps(const uint32_t* splits, std::size_t begin, std::size_t end) {
  uint64_t steps = 0;
  for (std::size_t k = begin; k < end; ++k) steps += splits[k] >> 31;
  return steps;
}

}  // namespace

SR_MULTIVERSION void add_sample_levels(SampleLevels& levels, const int32_t* samples,
                                       int64_t count) {
  uint64_t squares = 0;
  uint32_t peak = 0;
  int32_t clipped = 0;
  for (int64_t k = 0; k < count; ++k) {
    const int32_t sample = samples[k];
    // |sample| <= 32768, so its square fits 32 bits.
    const uint32_t magnitude = static_cast<uint32_t>(sample < 0 ? -sample : sample);
    squares += magnitude * magnitude;
    peak = std::max(peak, magnitude);
    clipped += static_cast<int32_t>(sample == 32767) + static_cast<int32_t>(sample == -32768);
  }
  levels.add(SampleLevels{squares, static_cast<int32_t>(peak), clipped});
}

double WideSum::to_double() const {
  if (high == 0) return static_cast<double>(low);
  // The top 64 bits, with every bit below them ORed into the lowest: a
  // conversion of those rounds as the whole number would, since the sticky
  // bit lies far below the rounding bit and only breaks what looks like a tie.
  const int shift = 64 - __builtin_clzll(high);  // 1 .. 64
  const uint64_t top = shift == 64 ? high : (high << (64 - shift)) | (low >> shift);
  const uint64_t lost = shift == 64 ? low : low << (64 - shift);
  return std::ldexp(static_cast<double>(top | (lost != 0 ? 1 : 0)), shift);
}

void start_timeline(ChannelTimeline& timeline, int32_t n, int32_t segment_frames) {
  common::check(n >= 1 && segment_frames >= 1);
  timeline.segment_frames = segment_frames;
  const int64_t segments = (int64_t{n} + segment_frames - 1) / segment_frames;
  timeline.segments.assign(static_cast<std::size_t>(segments), SegmentTotals{});
  timeline.reached = 0;
}

void add_coded_block(ChannelTimeline& timeline, const int32_t* samples, const int32_t* values,
                     int32_t first, int32_t count, const uint8_t* symbols, const uint32_t* splits,
                     std::size_t symbols_coded, uint64_t body_bytes, int32_t coded_end) {
  const int64_t block_end = int64_t{first} + count;
  // A channel cut short keeps the frame it was cut at (its bytes so far are
  // in the stream) and nothing after it.
  const int64_t end = coded_end != 0 ? std::min(block_end, int64_t{coded_end} + 1) : block_end;
  if (end <= first) return;
  // Values coded in full: from index 1 (index 0 is not coded), before the cut.
  const int64_t coded_from = 1;
  const int64_t coded_before = coded_end != 0 ? coded_end : block_end;
  const int64_t segment_frames = timeline.segment_frames;
  const bool one_segment = first / segment_frames == (end - 1) / segment_frames;
  std::size_t symbol = 0;  // the block's symbols begin with value max(first, 1)'s
  uint64_t split_bytes = 0;
  for (int64_t begin = first; begin < end;) {
    const int64_t segment = begin / segment_frames;
    const int64_t stop = std::min(end, (segment + 1) * segment_frames);
    SegmentTotals& totals = timeline.segments[static_cast<std::size_t>(segment)];
    totals.frames += static_cast<int32_t>(stop - begin);
    totals.coded_values += static_cast<int32_t>(
        std::max<int64_t>(0, std::min(stop, coded_before) - std::max(begin, coded_from)));
    if (one_segment) {
      totals.body_bytes += body_bytes;
    } else {
      // Where the segment's values end among the block's symbols; a cut
      // value has only its symbols up to the cut.
      const int64_t from = std::max(begin, coded_from);
      const std::size_t symbols_end =
          symbol + (from < stop
                        ? coding::symbols_of_values(symbols + symbol, symbols_coded - symbol,
                                                    static_cast<int32_t>(stop - from))
                        : 0);
      const uint64_t steps = renormalisation_steps(splits, symbol, symbols_end);
      totals.body_bytes += steps;
      split_bytes += steps;
      symbol = symbols_end;
    }
    add_signal(totals, samples + (begin - first), values + (begin - first), stop - begin);
    timeline.reached = static_cast<std::size_t>(segment) + 1;
    begin = stop;
  }
  assert(one_segment || split_bytes == body_bytes);
  (void)split_bytes;
}

void finish_timeline(ChannelTimeline& timeline) { timeline.segments.resize(timeline.reached); }

double level_dbfs(double sum_of_squares, int64_t count) {
  if (count == 0) return std::numeric_limits<double>::quiet_NaN();
  // count * 2^30 is exact (count < 2^53), so the mean is rounded once.
  return common::decibels(sum_of_squares / (static_cast<double>(count) * 0x1p30));
}

}  // namespace measure
