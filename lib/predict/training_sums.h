// training_sums.h - the least-squares training sums, gathered block by block: exact integer
// sums while they provably equal the row-by-row double sums, row by row from there on.
#pragma once

#include <cstdint>

#include "lib/predict/regressor.h"

namespace predict {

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

// Switches an accumulation that resume_training started at row from to the
// row-by-row form: the upper triangle of the follow matrix and the follow
// vector hold the exact sums so far as doubles (see lane_sums.h).
void start_row_by_row(TrainingAccumulator& acc);

// The exact sum of the follow system's element (a, b), 0 <= a, b <=
// kFollowUnknowns, where b = kFollowUnknowns stands for the right-hand side
// (the follow sample): the matrix element, or the vector's element a.
int64_t lagged_sum_of(const LaggedSums& sums, int a, int b);

// Writes the accumulated systems into a zeroed eq.
void finish_training(const TrainingAccumulator& acc, NormalEquations& eq);

// Writes the systems of exact sums into eq: the row-by-row sums of the same
// rows, when no partial sum passes 2^53 (as when the rows are at most 2^23:
// every product is at most 2^30 in magnitude).
void equations_from_exact(const LaggedSums& exact, NormalEquations& eq);

}  // namespace predict
