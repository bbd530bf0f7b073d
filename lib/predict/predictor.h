// predictor.h - least-squares inter-channel prediction over a whole recording held in memory:
// the training sums, the solve, the residuals (the passes use training_sums.h and residuals.h).
#pragma once

#include <cstdint>

#include "lib/predict/regressor.h"
#include "lib/predict/solver.h"

namespace predict {

// The regressor for index t, stepping backwards from lead + t and follow + t:
//   out[0..3]   L[t-1..t-4]    out[4..7]   F[t-1..t-4]
//   out[8..11]  L[t-5..t-8]    out[12..15] F[t-5..t-8]
//   out[16..19] L[t-9..t-12]   out[20..23] F[t-9..t-12]
//   out[24]     1.0            out[25]     L[t]
//   IN  lead    points at L[t]; reads L[t-12 .. t]
//   IN  follow  points at F[t]; reads F[t-12 .. t-1]
void build_regressor(double out[kRegressorSize], const int32_t* lead, const int32_t* follow);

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
