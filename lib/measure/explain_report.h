// explain_report.h - what the ladder of predictors gives: each rung's ideal cost per channel, and
// with segments the rungs and the two channels compared segment by segment.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/predict/rungs.h"

namespace measure {

// One rung of the ladder, both channels.
struct RungReport {
  // The coded values' ideal cost under the rung's own model, in bits; NaN
  // when a value does not fit the model (or the rung was not measured).
  double ideal_bits[2] = {0.0, 0.0};
  int32_t unsolved[2] = {0, 0};            // coefficients left unsolved (per segment: summed)
  int32_t out_of_range_index[2] = {0, 0};  // first coded index whose value does not fit; 0: none
  // With segments: the ideal bits per value of each segment's coded values
  // under the rung's whole-file model; NaN where a segment codes none.
  std::vector<double> segment_bits_per_value[2];
};

struct ExplainReport {
  bool explained = false;
  bool per_segment = false;  // the per-segment rung and the segment figures are there
  RungReport rungs[predict::kRungs];
  // The entropy of each channel's coded values (measured predictor), in bits per value.
  double entropy_bits_per_value[2] = {0.0, 0.0};
  // Per segment, from the raw samples: the two channels' correlation, and
  // the level of their difference (lead - follow) in dBFS.
  std::vector<double> correlation;
  std::vector<double> side_rms_dbfs;
};

}  // namespace measure
