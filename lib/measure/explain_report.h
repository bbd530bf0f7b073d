// explain_report.h - what the ladder of predictors gives: each rung's ideal cost per channel, and
// with segments the rungs and the two channels compared segment by segment.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/predict/rungs.h"

namespace measure {

// The ladder's rungs: the predictors' (predict::Rung), then the adaptive
// model, which codes the per-segment refit's values.
inline constexpr int kRungAdaptive = predict::kRungs;
inline constexpr int kLadderRungs = predict::kRungs + 1;

// Bits charged for each coefficient a refit sends: the double itself.
inline constexpr double kCoefficientBits = 64.0;

// One rung of the ladder, both channels.
struct RungReport {
  // The coded values' ideal cost under the rung's own model, in bits, the
  // coefficients' bits included; NaN when a value does not fit the model (or
  // the rung was not measured).
  double ideal_bits[2] = {0.0, 0.0};
  // The bits charged for the coefficients: 64 for each one that a refit
  // solved, over every segment (the per-segment refit and the adaptive
  // model); 0 for the whole-file rungs.
  double coefficient_bits[2] = {0.0, 0.0};
  int32_t unsolved[2] = {0, 0};            // coefficients left unsolved (per segment: summed)
  int32_t out_of_range_index[2] = {0, 0};  // first coded index whose value does not fit; 0: none
  // With segments: the ideal bits per value of each segment's coded values
  // under the rung's whole-file model (the coefficients' bits of the
  // segment's refit included); NaN where a segment codes none.
  std::vector<double> segment_bits_per_value[2];
};

struct ExplainReport {
  bool explained = false;
  bool per_segment = false;  // the per-segment rungs and the segment figures are there
  RungReport rungs[kLadderRungs];
  // The per-segment refit's residuals alone, without its coefficients'
  // bits: not a code length, since a decoder could not form them.
  RungReport r4_residuals;
  // The entropy of each channel's coded values (measured predictor), in bits per value.
  double entropy_bits_per_value[2] = {0.0, 0.0};
  // Per segment, from the raw samples: the two channels' correlation, and
  // the level of their difference (lead - follow) in dBFS.
  std::vector<double> correlation;
  std::vector<double> side_rms_dbfs;
  // Per segment and channel: the coefficients the segment's refit left
  // unsolved, and the order-0 entropy of the segment's coded values under the
  // measured predictor and under the refit (NaN where the segment codes none,
  // or the refit's values of the channel do not all fit the model).
  std::vector<int32_t> segment_unsolved[2];
  std::vector<double> segment_entropy_bits_per_value[2];
  std::vector<double> r4_segment_entropy_bits_per_value[2];
};

}  // namespace measure
