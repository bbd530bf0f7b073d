// predictor.cpp - least-squares inter-channel prediction over a whole recording held in memory.
#include "lib/predict/predictor.h"

#include <algorithm>
#include <vector>

#include "lib/predict/residuals.h"
#include "lib/predict/training_sums.h"

namespace predict {

void build_regressor(double out[kRegressorSize], const int32_t* lead, const int32_t* follow) {
  for (int group = 0; group < 3; ++group) {
    for (int lag = 0; lag < 4; ++lag) {
      // Each group covers four lags of both channels, lead first. For group 1, lag 2, back is 7,
      // so L[t-7] goes to out[10] and F[t-7] to out[14].
      const int back = group * 4 + lag + 1;
      out[group * 8 + lag] = static_cast<double>(lead[-back]);
      out[group * 8 + 4 + lag] = static_cast<double>(follow[-back]);
    }
  }
  out[24] = 1.0;
  // The lead system has only 25 unknowns, so this element serves the follow channel alone: the
  // lead channel cannot be predicted from its own current sample.
  out[25] = static_cast<double>(lead[0]);
}

namespace {

// Runs f over the recording in blocks of doubles with kBlockHistory samples of
// history before each block.
template <typename F>
void for_each_block(const int32_t* lead, const int32_t* follow, int32_t n, F&& f) {
  constexpr int32_t kBlock = 1 << 14;
  std::vector<double> lead_d(kBlock + kBlockHistory), follow_d(kBlock + kBlockHistory);
  // The index is 64-bit because first + kBlock can pass the int32_t range when n is near its top.
  // With n = 40000 the blocks start at 0, 16384 and 32768, the last holding 7232 samples.
  for (int64_t first = 0; first < n; first += kBlock) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(kBlock, n - first));
    // Nothing precedes index 0, so the first block copies no history and its 24 leading slots keep
    // the zeros the vectors were created with; later blocks get all 24.
    const auto history = static_cast<int32_t>(std::min<int64_t>(first, kBlockHistory));
    for (int32_t k = -history; k < count; ++k) {
      lead_d[static_cast<std::size_t>(kBlockHistory + k)] = lead[first + k];
      follow_d[static_cast<std::size_t>(kBlockHistory + k)] = follow[first + k];
    }
    // The pointers are moved past the history, so f may index from -kBlockHistory to count - 1.
    // The next block overwrites the buffers, so f must not keep them.
    f(first, count, lead_d.data() + kBlockHistory, follow_d.data() + kBlockHistory);
  }
}

}  // namespace

void accumulate_normal_equations(NormalEquations& eq, const int32_t* lead, const int32_t* follow,
                                 int32_t n) {
  TrainingAccumulator acc;
  start_training(acc, n);
  for_each_block(lead, follow, n,
                 [&](int64_t first, int32_t count, const double* lead_d, const double* follow_d) {
                   train_block(acc, first, count, lead_d, follow_d);
                 });
  finish_training(acc, eq);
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
  // Every prediction reads raw samples only, so the residuals are formed into
  // separate arrays and copied back at the end.
  std::vector<int32_t> lead_out(static_cast<std::size_t>(n)),
      follow_out(static_cast<std::size_t>(n));
  for_each_block(lead, follow, n,
                 [&](int64_t first, int32_t count, const double* lead_d, const double* follow_d) {
                   predict_block(lead_coefficients, follow_coefficients, first, count, lead_d,
                                 follow_d, lead + first, follow + first, lead_out.data() + first,
                                 follow_out.data() + first);
                 });
  // Copying waits for the last block because each block fetches its history from lead and follow
  // again: the one starting at 16384 reads from 16360 on, which must still be raw.
  std::copy(lead_out.begin(), lead_out.end(), lead);
  std::copy(follow_out.begin(), follow_out.end(), follow);
}

PredictorFit run_prediction_stage(NormalEquations& eq, int32_t* lead, int32_t* follow, int32_t n) {
  // The order is fixed: the sums need raw samples, solving turns the vectors into coefficients,
  // and the last step overwrites the samples.
  accumulate_normal_equations(eq, lead, follow, n);
  const PredictorFit fit = solve_normal_equations(eq);
  replace_by_residuals(eq.lead_vector, eq.follow_vector, lead, follow, n);
  return fit;
}

}  // namespace predict
