// predictor.h - least-squares inter-channel prediction over the whole recording.
#pragma once

#include <cstdint>

#include "lib/predict/solver.h"

namespace predict {

// Samples of history per channel that the predictor sees.
inline constexpr int kHistory = 12;
// Unknowns: 12 lead and 12 follow history samples and a constant; the follow
// channel also sees the lead channel's current sample.
inline constexpr int kLeadUnknowns = 25;
inline constexpr int kFollowUnknowns = 26;
inline constexpr int kRegressorSize = 26;
// Training rows are t = kFirstTrainingIndex .. n-2; residuals replace the
// samples at t = kFirstResidualIndex .. n-1.
inline constexpr int32_t kFirstTrainingIndex = 30;
inline constexpr int32_t kFirstResidualIndex = 31;

// The regressor for index t, stepping backwards from lead + t and follow + t:
//   out[0..3]   L[t-1..t-4]    out[4..7]   F[t-1..t-4]
//   out[8..11]  L[t-5..t-8]    out[12..15] F[t-5..t-8]
//   out[16..19] L[t-9..t-12]   out[20..23] F[t-9..t-12]
//   out[24]     1.0            out[25]     L[t]
//   IN  lead    points at L[t]; reads L[t-12 .. t]
//   IN  follow  points at F[t]; reads F[t-12 .. t-1]
void build_regressor(double out[kRegressorSize], const int32_t* lead, const int32_t* follow);

// Both channels' least-squares systems. Each vector holds the right-hand side
// while accumulating and the channel's coefficients once solved.
struct NormalEquations {
  double lead_matrix[kLeadUnknowns][kLeadUnknowns];
  double lead_vector[kLeadUnknowns];
  double follow_matrix[kFollowUnknowns][kFollowUnknowns];
  double follow_vector[kFollowUnknowns];
};

// What the prediction stage leaves behind besides the residuals.
struct PredictorFit {
  SolverStatus lead_status;
  SolverStatus follow_status;
};

// Adds the training rows t = 30 .. n-2 to zeroed systems. The result has the
// bits of adding one rounded product at a time, rows ascending.
//   IN  lead, follow  n raw samples each
//   OUT eq            accumulated matrices and right-hand sides
void accumulate_normal_equations(NormalEquations& eq, const int32_t* lead, const int32_t* follow,
                                 int32_t n);

// Samples before a block's first index that every block function may read.
inline constexpr int kBlockHistory = 24;

// Exact integer sums over training rows, by lag: for lags i, j in 0..12,
// lead_lead[i][j] = sum of L[t-i] * L[t-j] and so on; lead_follow[i][j]
// pairs L[t-i] with F[t-j].
struct LaggedSums {
  int64_t lead_lead[kHistory + 1][kHistory + 1];
  int64_t follow_follow[kHistory + 1][kHistory + 1];
  int64_t lead_follow[kHistory + 1][kHistory + 1];
  int64_t lead[kHistory + 1];
  int64_t follow[kHistory + 1];
  int64_t rows;
};

// The training sums gathered block by block, in index order.
//
// Every product is an integer of magnitude at most 2^30, so while every
// partial sum stays within 2^53 the row-by-row double sums are exact and equal
// the integer sums, whatever order these are formed in. A channel's sum of
// squares bounds every partial sum (Cauchy-Schwarz), so the fast integer form
// is used while both channels' sums of squares up to the row stay within 2^53;
// from the first row past that, the rows are added one at a time in double,
// starting from the exact prefix, which is the same value the row-by-row
// order has reached there.
struct TrainingAccumulator {
  int32_t frames = 0;
  // The rows a of the follow matrix (and the vector's elements a) summed
  // row by row: each element is a chain of its own, so threads can share
  // the rows by element; finish_training needs them all (merge_row_by_row).
  int element_begin = 0;
  int element_end = kFollowUnknowns;
  int64_t next_index = 0;  // blocks so far covered samples [0, next_index)
  int64_t lead_squares = 0;
  int64_t follow_squares = 0;
  bool row_by_row = false;
  LaggedSums exact{};
  // Row-by-row state: the upper triangle of the follow matrix and the
  // follow vector; the lead system is read from them at the end.
  double matrix[kFollowUnknowns][kFollowUnknowns]{};
  double vector[kFollowUnknowns]{};
};

// Starts an accumulation for a recording of n frames.
void start_training(TrainingAccumulator& acc, int32_t n);

// Adds the training rows among samples first .. first+count-1.
//   IN  lead, follow  lead[k] is the sample at index first + k, as a double,
//                     for k in [-min(first, kBlockHistory), count)
//   IN  first         the index after the previous block's last (0 at first)
void train_block(TrainingAccumulator& acc, int64_t first, int32_t count, const double* lead,
                 const double* follow);

// Continues an accumulation at sample index first, with the exact sums of
// every training row before it and both channels' sums of squares over
// samples 0 .. first-1 (formed in any order, for instance by
// train_block_exact over pieces of the recording), which must be within the
// exact limit.
void resume_training(TrainingAccumulator& acc, int64_t first, const LaggedSums& exact,
                     int64_t lead_squares, int64_t follow_squares);

// Sums the row-by-row part for elements [begin, end) only (see
// element_begin); 0 <= begin <= end <= kFollowUnknowns.
void limit_row_by_row(TrainingAccumulator& acc, int begin, int end);

// Element rows [begin, end) for part `part` of `parts` that share the
// row-by-row sums, each about the same work.
struct ElementShare {
  int begin;
  int end;
};
ElementShare share_elements(int parts, int part);

// Copies the row-by-row sums of from's elements into acc; both switched to
// row by row at the same row.
void merge_row_by_row(TrainingAccumulator& acc, const TrainingAccumulator& from);

// The exact sums of one piece of the recording, for pieces taken in any order
// and added up (integer sums do not depend on their order): the training rows
// among samples first .. first+count-1, and the sums of squares of those
// samples. Nothing is compared with the exact limit here.
//   IN  lead, follow  as for train_block; count <= 2^23
void train_block_exact(LaggedSums& sums, int64_t& lead_squares, int64_t& follow_squares,
                       int32_t frames, int64_t first, int32_t count, const double* lead,
                       const double* follow);

// to += from, element by element.
void add_lagged_sums(LaggedSums& to, const LaggedSums& from);

// Whether a sum of squares is within the limit up to which the exact sums
// equal the row-by-row ones.
bool within_exact_limit(int64_t squares);

// Writes the accumulated systems into a zeroed eq.
void finish_training(const TrainingAccumulator& acc, NormalEquations& eq);

// Prediction residuals for indices first .. first+count-1; indices below 31
// keep their raw samples.
//   IN  lead, follow          samples as doubles, lead[k] at index first + k,
//                             for k in [-min(first, kBlockHistory), count)
//   IN  lead_raw, follow_raw  the same samples as integers, k in [0, count)
//   OUT lead_out, follow_out  count residuals each
void predict_block(const double* lead_coefficients, const double* follow_coefficients,
                   int64_t first, int32_t count, const double* lead, const double* follow,
                   const int32_t* lead_raw, const int32_t* follow_raw, int32_t* lead_out,
                   int32_t* follow_out);

// One channel's residuals only, the same as predict_block gives for it.
//   IN  channel       0: lead (25 coefficients), 1: follow (26)
//   IN  lead, follow  as for predict_block (both: the predictors read both)
//   IN  raw           the channel's samples as integers, k in [0, count)
//   OUT out           count residuals
void predict_channel_block(int channel, const double* coefficients, int64_t first, int32_t count,
                           const double* lead, const double* follow, const int32_t* raw,
                           int32_t* out);

// Solves the lead system, then the follow system; each vector becomes that
// channel's coefficients (NaN where the solver found no usable pivot).
PredictorFit solve_normal_equations(NormalEquations& eq);

// Replaces L[t] and F[t] for t = n-1 down to 31 by their prediction residuals
// (32-bit wrapping subtraction of the truncated prediction). Walking backwards
// keeps every sample the regressor reads raw.
//   IN  lead_coefficients 25, follow_coefficients 26
//   IN/OUT lead, follow   n samples; indices 0..30 are left untouched
void replace_by_residuals(const double* lead_coefficients, const double* follow_coefficients,
                          int32_t* lead, int32_t* follow, int32_t n);

// The whole stage: accumulate, solve, replace. eq must start zeroed.
PredictorFit run_prediction_stage(NormalEquations& eq, int32_t* lead, int32_t* follow, int32_t n);

}  // namespace predict
