// predictor.cpp - least-squares inter-channel prediction over the whole recording.
#include "predict/predictor.h"

#include "common/int_conv.h"

namespace predict {

// Predicts samples of both channels from the 12 before them by least squares and leaves the
// residuals in the same arrays. run_prediction_stage sums the normal equations, solves them and
// only then overwrites the samples, because the sums need the originals. The two vectors in
// NormalEquations start as right-hand sides and end as coefficients. Both channels share one
// regressor row: lead uses the first 25 entries, follow also the current lead sample.
void build_regressor(double out[kRegressorSize], const int32_t* lead, const int32_t* follow) {
  for (int group = 0; group < 3; ++group) {
    for (int lag = 0; lag < 4; ++lag) {
      // Group 1, lag 2 gives back = 7: lead[-7] goes to out[10] and follow[-7] to out[14]. The
      // pointers need 12 samples before them.
      const int back = group * 4 + lag + 1;
      out[group * 8 + lag] = static_cast<double>(lead[-back]);
      out[group * 8 + 4 + lag] = static_cast<double>(follow[-back]);
    }
  }
  out[24] = 1.0;
  out[25] = static_cast<double>(lead[0]);
}

void accumulate_normal_equations(NormalEquations& eq, const int32_t* lead, const int32_t* follow,
                                 int32_t n) {
  double r[kRegressorSize];
  // Stops at n - 2, so the last sample is not trained on, though it is predicted later. The sums
  // are added to eq, which must start zeroed.
  for (int32_t t = kFirstTrainingIndex; t < n - 1; ++t) {
    build_regressor(r, lead + t, follow + t);
    // Order matters: each product is rounded to double before it is added.
    const double lead_sample = static_cast<double>(lead[t]);
    for (int a = 0; a < kLeadUnknowns; ++a) {
      const double rhs_product = lead_sample * r[a];
      eq.lead_vector[a] += rhs_product;
      for (int b = 0; b < kLeadUnknowns; ++b) {
        const double product = r[a] * r[b];
        eq.lead_matrix[a][b] += product;
      }
    }
    const double follow_sample = static_cast<double>(follow[t]);
    for (int a = 0; a < kFollowUnknowns; ++a) {
      const double rhs_product = follow_sample * r[a];
      eq.follow_vector[a] += rhs_product;
      for (int b = 0; b < kFollowUnknowns; ++b) {
        const double product = r[a] * r[b];
        eq.follow_matrix[a][b] += product;
      }
    }
  }
}

PredictorFit solve_normal_equations(NormalEquations& eq) {
  PredictorFit fit{};
  // The right-hand side doubles as the solution: the solver works on copies.
  solve_linear_system(make_vector_view(eq.lead_vector), make_matrix_view(eq.lead_matrix),
                      make_vector_view(eq.lead_vector), fit.lead_status);
  solve_linear_system(make_vector_view(eq.follow_vector), make_matrix_view(eq.follow_matrix),
                      make_vector_view(eq.follow_vector), fit.follow_status);
  return fit;
}

void replace_by_residuals(const double* lead_coefficients, const double* follow_coefficients,
                          int32_t* lead, int32_t* follow, int32_t n) {
  double r[kRegressorSize];
  // Runs backwards because each prediction reads earlier samples, which must still be originals;
  // going forward would feed it residuals.
  for (int32_t t = n - 1; t >= kFirstResidualIndex; --t) {
    build_regressor(r, lead + t, follow + t);
    // Order matters: terms from a = 24 down to 0, each product rounded before
    // it is added; the follow channel's lead-sample term comes last.
    double lead_sum = 0.0;
    double follow_sum = 0.0;
    for (int a = kLeadUnknowns - 1; a >= 0; --a) {
      const double lead_term = r[a] * lead_coefficients[a];
      lead_sum = lead_term + lead_sum;
      const double follow_term = r[a] * follow_coefficients[a];
      follow_sum = follow_term + follow_sum;
    }
    // r[25] holds the original lead[t], copied before the line below overwrites it.
    const double current_lead_term = r[25] * follow_coefficients[25];
    const int32_t lead_prediction = common::truncate_to_int32(lead_sum);
    const int32_t follow_prediction = common::truncate_to_int32(current_lead_term + follow_sum);
    lead[t] = common::wrapping_sub(lead[t], lead_prediction);
    follow[t] = common::wrapping_sub(follow[t], follow_prediction);
  }
}

PredictorFit run_prediction_stage(NormalEquations& eq, int32_t* lead, int32_t* follow, int32_t n) {
  accumulate_normal_equations(eq, lead, follow, n);
  const PredictorFit fit = solve_normal_equations(eq);
  // The vectors passed here hold the solved coefficients by now.
  replace_by_residuals(eq.lead_vector, eq.follow_vector, lead, follow, n);
  return fit;
}

}  // namespace predict
