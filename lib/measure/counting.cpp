// counting.cpp - the counting pass: every value after prediction checked against the coder's
// range and its code length tallied for the model, stretch by stretch on threads of their own.
#include "lib/measure/counting.h"

#include <algorithm>

#include "lib/coding/symbols.h"
#include "lib/measure/workers.h"

namespace measure {
namespace {

uLong crc32_of_values(uLong crc, const int32_t* values, int32_t n) {
  constexpr int32_t kChunk = 4096;
  uint8_t bytes[kChunk * 4];
  for (int32_t first = 0; first < n; first += kChunk) {
    const int32_t count = n - first < kChunk ? n - first : kChunk;
    for (int32_t i = 0; i < count; ++i) {
      const auto bits = static_cast<uint32_t>(values[first + i]);
      for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    crc = crc32_z(crc, bytes, static_cast<std::size_t>(count) * 4);
  }
  return crc;
}

// Checks and counts the values of the frames in span. Stops at the first
// value that does not fit the model, in index order, lead before follow.
StretchRead count_span(const Recording& recording, PassBuffers& buffers, Span span,
                       const double* const coefficients[2], const MeasureOptions& options,
                       PassShare share, Counts& counts, int worker, const BlockWork* each_block) {
  const int32_t n = recording.frames;
  Pass pass(recording, buffers, span, share);
  while (pass.next()) {
    pass.predict(coefficients[0], coefficients[1]);
    const int64_t first = pass.first();
    const int32_t count = pass.count();
    const int32_t k0 = first == 0 ? 1 : 0;
    if (!all_fit_model(pass.values(0) + k0, count - k0) ||
        !all_fit_model(pass.values(1) + k0, count - k0)) {
      for (int32_t k = k0; k < count; ++k) {
        for (int c = 0; c < 2; ++c) {
          const int32_t v = pass.values(c)[k];
          if (!coding::fits_model(v)) {
            counts.out_of_range =
                ValueOutOfRange{c == 0 ? "lead" : "follow", static_cast<int32_t>(first + k), v};
            // Unless the frames changed since the first pass: read on for
            // the fingerprint that tells.
            if (recording.reader->may_change()) {
              while (pass.next()) {
              }
            }
            return pass.stretch_read();
          }
        }
      }
    }
    const auto count_begin = static_cast<int32_t>(std::clamp<int64_t>(22 - first, 0, count));
    const auto count_end =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} - 1 - first, 0, count));
    for (int c = 0; c < 2; ++c) {
      const int32_t* values = pass.values(c);
      tally_code_lengths(values + count_begin, count_end - count_begin, counts.lengths);
      // The whole-file levels ride on this pass, which reads every frame anyway.
      add_sample_levels(counts.levels[c], pass.raw(c), count);
      if (options.checksums) {
        counts.residual_crc[c] = crc32_of_values(counts.residual_crc[c], values, count);
      }
    }
    if (each_block != nullptr) (*each_block)(worker, pass);
  }
  return pass.stretch_read();
}

}  // namespace

void tally_code_lengths(const int32_t* values, int32_t count,
                        int64_t (&counts)[coding::kModelPositions + 1]) {
  // Four tallies take turns, so that runs of one length do not wait on the same counter.
  int64_t tallies[4][coding::kModelPositions + 1] = {};
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    for (int i = 0; i < 4; ++i) {
      tallies[i][coding::code_length(coding::map_to_code(values[k + i]))] += 1;
    }
  }
  for (; k < count; ++k) tallies[0][coding::code_length(coding::map_to_code(values[k]))] += 1;
  for (int i = 0; i < 4; ++i) {
    for (int length = 0; length <= coding::kModelPositions; ++length) {
      counts[length] += tallies[i][length];
    }
  }
}

// Checks and counts every value, stretch by stretch on threads of their own
// when there are several: the tallies add up, the CRC-32s combine.
Failure count_values(const Recording& recording, const MeasureOptions& options,
                     std::vector<PassBuffers>& buffers, const double* const coefficients[2],
                     Fingerprint& fingerprint, Counts& counts, const BlockWork* each_block) {
  const std::vector<Span> spans = split_frames(recording.frames, options);
  std::vector<Counts> stretch_counts(spans.size());
  std::vector<StretchRead> reads(spans.size());
  run_workers(static_cast<int>(spans.size()), [&](int w) {
    const auto i = static_cast<std::size_t>(w);
    const PassShare share{w == 0 ? &options.progress : nullptr, 1.0, 1.0};
    reads[i] = count_span(recording, buffers[i], spans[i], coefficients, options, share,
                          stretch_counts[i], w, each_block);
  });
  counts = Counts{};
  // A value out of range in frames that changed since they were first read
  // is the change's doing.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (stretch_counts[i].out_of_range.channel != nullptr && recording.reader->may_change()) {
      const Failure changed = finish_stretches(recording, reads.data(), reads.size(), fingerprint);
      if (changed.failed()) return changed;
      break;
    }
  }
  // In index order: a read failure or a value out of range in a stretch
  // comes before anything later.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (reads[i].failure.failed()) return reads[i].failure;
    if (stretch_counts[i].out_of_range.channel != nullptr) {
      counts.out_of_range = stretch_counts[i].out_of_range;
      return {};
    }
    for (int length = 0; length <= coding::kModelPositions; ++length) {
      counts.lengths[length] += stretch_counts[i].lengths[length];
    }
    for (int c = 0; c < 2; ++c) counts.levels[c].add(stretch_counts[i].levels[c]);
    const auto bytes = static_cast<z_off_t>((spans[i].end - spans[i].begin) * 4);
    for (int c = 0; c < 2; ++c) {
      counts.residual_crc[c] =
          crc32_combine(counts.residual_crc[c], stretch_counts[i].residual_crc[c], bytes);
    }
  }
  return finish_stretches(recording, reads.data(), reads.size(), fingerprint);
}

}  // namespace measure
