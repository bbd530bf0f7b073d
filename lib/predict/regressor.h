// regressor.h - what the predictor sees of a recording: the history and the unknowns, the
// indices it trains on and predicts, and the least-squares systems it solves.
#pragma once

#include <cstdint>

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

// Samples before a block's first index that every block function may read.
inline constexpr int kBlockHistory = 24;

// What regressor element a holds: a channel's sample at a lag back, or the
// constant; a = kFollowUnknowns stands for the follow sample itself (the
// right-hand side).
enum class Source { kLead, kFollow, kOne };
struct Element {
  Source source;
  int lag;
};
constexpr Element element_of(int a) {
  if (a == 24) return {Source::kOne, 0};
  if (a == 25) return {Source::kLead, 0};
  if (a == kFollowUnknowns) return {Source::kFollow, 0};
  const int group = a / 8;
  const int within = a % 8;
  return within < 4 ? Element{Source::kLead, group * 4 + within + 1}
                    : Element{Source::kFollow, group * 4 + within - 4 + 1};
}

// Both channels' least-squares systems. Each vector holds the right-hand side
// while accumulating and the channel's coefficients once solved.
struct NormalEquations {
  double lead_matrix[kLeadUnknowns][kLeadUnknowns];
  double lead_vector[kLeadUnknowns];
  double follow_matrix[kFollowUnknowns][kFollowUnknowns];
  double follow_vector[kFollowUnknowns];
};

}  // namespace predict
