// rungs.h - the predictors of the explanation ladder: each rung one stage more of the scheme,
// from raw values up to the predictor fitted anew for each segment.
//
// Every rung's predictor is solved from the normal equations the measured
// predictors were accumulated into: a rung that leaves regressor elements out
// solves the sub-system of the rows and columns it keeps (in their order in
// the regressor) with the same solver, and puts 0.0 in every element it
// leaves out. Residuals are then formed with the usual prediction formula and
// order, so a 0.0 coefficient adds nothing and an unsolved (NaN) one makes
// every prediction of its channel 0, as for the measured predictors.
#pragma once

#include <cstdint>

#include "lib/predict/regressor.h"

namespace predict {

enum Rung : int {
  kRungValues = 0,         // every coefficient 0: the values are the raw samples
  kRungOwnHistory = 1,     // each channel from its own last 12 samples and the constant
  kRungBothHistories = 2,  // both channels' last 12 samples and the constant
  kRungMeasured = 3,       // as measured: the follow channel also sees the current lead sample
  kRungPerSegment = 4,     // the measured regressors, fitted anew for each segment
};
inline constexpr int kRungs = 5;
// Rungs solved once from the whole recording's normal equations.
inline constexpr int kWholeFileRungs = 4;

// One rung's two predictors.
struct RungPredictors {
  double lead[kLeadUnknowns];
  double follow[kFollowUnknowns];
  int32_t lead_unsolved;  // coefficients the solver left unsolved (NaN)
  int32_t follow_unsolved;
};

// Whether regressor element a (0 .. 25) is one of the rung's for a channel
// (0: lead, 1: follow). The lead channel never sees element 25.
bool rung_keeps(int rung, int channel, int a);

// Solves a whole-file rung (kRungValues .. kRungMeasured) from accumulated
// normal equations, which are left as they are.
//   IN  accumulated  the systems before solving: matrices and right-hand sides
//   OUT out          the rung's coefficients, 0.0 for every element it leaves out
void solve_rung(const NormalEquations& accumulated, int rung, RungPredictors& out);

// Solves one segment's systems for the per-segment rung: as the measured
// predictors are solved, except that an unsolved coefficient counts as 0.0
// (the solver solved the others as if it were 0), so that a segment where a
// regressor carries nothing drops it instead of falling back to raw samples.
void solve_segment(const NormalEquations& accumulated, RungPredictors& out);

}  // namespace predict
