// rungs.cpp - the predictors of the explanation ladder: sub-systems of the measured normal
// equations, and the per-segment refit.
#include "lib/predict/rungs.h"

#include <cmath>

#include "lib/common/check.h"
#include "lib/predict/solver.h"

namespace predict {
namespace {

// Solves the sub-system of a dim x dim system kept by `keeps` into
// coefficients (dim entries): the solution in the kept elements, 0.0 in the
// others. Returns the unknowns left unsolved.
template <typename Keeps>
int32_t solve_kept(const double* matrix, const double* rhs, uint32_t dim, Keeps keeps,
                   double* coefficients) {
  uint32_t kept[kMaxUnknowns];
  uint32_t count = 0;
  for (uint32_t a = 0; a < dim; ++a) {
    if (keeps(static_cast<int>(a))) kept[count++] = a;
  }
  double sub_matrix[kMaxUnknowns * kMaxUnknowns];
  double sub_rhs[kMaxUnknowns];
  double solution[kMaxUnknowns];
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = 0; j < count; ++j)
      sub_matrix[i * count + j] = matrix[kept[i] * dim + kept[j]];
    sub_rhs[i] = rhs[kept[i]];
  }
  SolverStatus status{};
  solve_linear_system(VectorView{solution, count}, MatrixView{sub_matrix, count, count},
                      VectorView{sub_rhs, count}, status);
  for (uint32_t a = 0; a < dim; ++a) coefficients[a] = 0.0;
  for (uint32_t i = 0; i < count; ++i) coefficients[kept[i]] = solution[i];
  return status.defect;
}

}  // namespace

bool rung_keeps(int rung, int channel, int a) {
  common::check(rung >= 0 && rung < kRungs && (channel == 0 || channel == 1) && a >= 0 &&
                a < kRegressorSize);
  if (a == 25) return channel == 1 && (rung == kRungMeasured || rung == kRungPerSegment);
  switch (rung) {
    case kRungValues:
      return false;
    case kRungOwnHistory: {
      if (a == 24) return true;
      // Elements 0..23 go in groups of eight: four lead lags, then four follow lags.
      const bool lead_lag = a % 8 < 4;
      return lead_lag == (channel == 0);
    }
    default:
      return true;
  }
}

void solve_rung(const NormalEquations& accumulated, int rung, RungPredictors& out) {
  common::check(rung >= 0 && rung < kWholeFileRungs);
  out.lead_unsolved = solve_kept(
      &accumulated.lead_matrix[0][0], accumulated.lead_vector, kLeadUnknowns,
      [rung](int a) { return rung_keeps(rung, 0, a); }, out.lead);
  out.follow_unsolved = solve_kept(
      &accumulated.follow_matrix[0][0], accumulated.follow_vector, kFollowUnknowns,
      [rung](int a) { return rung_keeps(rung, 1, a); }, out.follow);
}

void solve_segment(const NormalEquations& accumulated, RungPredictors& out) {
  solve_rung(accumulated, kRungMeasured, out);
  for (double& c : out.lead) c = std::isnan(c) ? 0.0 : c;
  for (double& c : out.follow) c = std::isnan(c) ? 0.0 : c;
}

}  // namespace predict
