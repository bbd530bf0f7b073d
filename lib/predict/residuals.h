// residuals.h - the prediction residuals of a block, several indices at a time, each index's
// sum in its own order.
#pragma once

#include <cstdint>

#include "lib/predict/regressor.h"

namespace predict {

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

}  // namespace predict
