// reference.h - the straightforward forms of the stages, kept as the yardstick for the fast ones.
//
// Nothing here is linked into the tool. Tests check every fast path against
// these bit for bit, and the benchmarks time both on the same data.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/coding/model.h"
#include "lib/predict/predictor.h"
#include "lib/predict/rungs.h"

namespace reference {

// Adds the training rows t = 30 .. n-2 to zeroed systems, one product rounded
// before each add, rows ascending, every element of both full matrices.
void accumulate_normal_equations(predict::NormalEquations& eq, const int32_t* lead,
                                 const int32_t* follow, int32_t n);

// Replaces L[t] and F[t] for t = n-1 down to 31 by their prediction residuals,
// one t at a time.
void replace_by_residuals(const double* lead_coefficients, const double* follow_coefficients,
                          int32_t* lead, int32_t* follow, int32_t n);

// Accumulate, solve, replace. eq must start zeroed.
predict::PredictorFit run_prediction_stage(predict::NormalEquations& eq, int32_t* lead,
                                           int32_t* follow, int32_t n);

// Range-codes values[1..n-1], one symbol at a time, with the backward carry walk.
coding::EncodedChannel encode_channel(const coding::PositionModel& model, const int32_t* values,
                                      int32_t n, std::vector<uint8_t>& stream);

// Decodes values 1..coded_end-1 and compares each with the coded one.
coding::Verification verify_channel(const coding::PositionModel& model, const int32_t* values,
                                    int32_t n, int32_t coded_end, const uint8_t* stream,
                                    uint64_t stream_size);

// What one channel of a whole measurement gives.
struct ChannelResult {
  uint64_t stream_bytes = 0;
  uint32_t stream_crc32 = 0;
  int32_t coded_end = 0;
  coding::Verification verification{};
};

// The whole measurement the straightforward way: both channels as int32
// arrays, predicted in place, counted, coded and verified one after the
// other with one stream buffer. Returns false (and leaves results unset) when
// a value after prediction does not fit the model.
struct MeasureResult {
  bool fits = true;
  predict::PredictorFit fit{};
  predict::NormalEquations equations{};
  coding::PositionModel model{};
  std::vector<int32_t> lead, follow;  // after prediction
  ChannelResult channels[2];
};
void measure(std::vector<int32_t> lead, std::vector<int32_t> follow, MeasureResult& result);

// Adds the training rows t in [row_begin, row_end) to zeroed systems, as
// accumulate_normal_equations does for all of them.
void accumulate_rows(predict::NormalEquations& eq, const int32_t* lead, const int32_t* follow,
                     int32_t row_begin, int32_t row_end);

// The ladder of predictors, the straightforward way: each rung's systems cut
// out of the full ones by a written-out list of the elements it keeps,
// residuals one index at a time with that index's coefficients, symbols
// counted one value at a time, costs and the entropy summed in order; the
// adaptive model one symbol at a time with integer counts.
struct ExplainResult {
  predict::RungPredictors rungs[predict::kWholeFileRungs]{};
  std::vector<predict::RungPredictors> segments;    // the per-segment rung's, with segments
  std::vector<int32_t> values[predict::kRungs][2];  // each rung's values after prediction
  // NaN where a value does not fit; the per-segment rung's with its
  // coefficients' bits.
  double ideal_bits[predict::kRungs][2]{};
  int32_t out_of_range[predict::kRungs][2]{};
  double entropy_bits_per_value[2]{};
  // With segments.
  std::vector<double> segment_bits_per_value[predict::kRungs][2];
  std::vector<double> correlation;
  std::vector<double> side_rms_dbfs;
  // With segments: the per-segment rung's coefficients, 64 bits for each
  // that a segment's solve did not leave NaN, and its residuals' bits alone.
  double coefficient_bits[2]{};
  std::vector<int32_t> segment_solved[2];
  double r4_residual_bits[2]{};
  std::vector<double> r4_residual_segment_bits_per_value[2];
  // The adaptive model over the per-segment rung's values, the coefficients'
  // bits included; NaN for a channel with a value that does not fit.
  double adaptive_bits[2]{};
  std::vector<double> adaptive_segment_bits_per_value[2];
  // Each segment's order-0 entropy of the measured rung's and the
  // per-segment rung's coded values (the latter NaN for a channel with a
  // value that does not fit).
  std::vector<double> segment_entropy[2];
  std::vector<double> r4_segment_entropy[2];
};
//   IN  segment_frames  0: no segments, so no per-segment rung
void explain(const std::vector<int32_t>& lead, const std::vector<int32_t>& follow,
             int32_t segment_frames, ExplainResult& result);

}  // namespace reference
