// predictor_test.cpp - the regressor, training range, silent channels, truncation.
#include "lib/predict/predictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lib/common/int_conv.h"
#include "tests/testing/bits.h"

namespace {

using testing_support::bits_of;
// Tests compare bit patterns rather than doubles because a NaN is unequal to itself, so EXPECT_EQ
// on the values would fail even where a NaN is wanted.
constexpr uint64_t kNanBits = testing_support::kUnsolvedNanBits;

// Both vectors must have the same length, since n() reads it from lead alone.
struct Channels {
  std::vector<int32_t> lead, follow;
  int32_t n() const { return static_cast<int32_t>(lead.size()); }
};

// Both channels draw from one generator, lead before follow at each index, so changing one
// amplitude can also change the other channel's samples. A fixed seed repeats within one standard
// library, but the distribution's mapping is left to the implementation, so tests should not rely
// on particular samples.
Channels noise(int32_t n, int32_t lead_amplitude, int32_t follow_amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  Channels c;
  for (int32_t i = 0; i < n; ++i) {
    const auto draw = [&](int32_t amplitude) {
      // Zero amplitude gives a silent channel and takes nothing from the generator.
      return amplitude == 0 ? 0
                            : std::uniform_int_distribution<int32_t>(-amplitude, amplitude)(random);
    };
    c.lead.push_back(draw(lead_amplitude));
    c.follow.push_back(draw(follow_amplitude));
  }
  return c;
}

// After a run, the vectors in eq hold the solved coefficients, and after holds residuals from
// index 31 on.
struct Stage {
  predict::NormalEquations eq{};
  predict::PredictorFit fit{};
  Channels after;
};

Stage run_stage(const Channels& before) {
  Stage s;
  // The stage overwrites its input in place, so it works on a copy and the caller keeps the
  // original samples to compare with.
  s.after = before;
  s.fit =
      predict::run_prediction_stage(s.eq, s.after.lead.data(), s.after.follow.data(), before.n());
  return s;
}

TEST(BuildRegressor, LayoutStepsBackFromTheCurrentIndex) {
  // Thirteen samples are the least that t = 12 needs: the oldest history term, t - 12, is index 0
  // (lead 100, follow -200).
  std::vector<int32_t> lead(13), follow(13);
  for (int32_t i = 0; i < 13; ++i) {
    lead[static_cast<std::size_t>(i)] = 100 + i;  // L[t-k] = 112 - k with t = 12
    follow[static_cast<std::size_t>(i)] = -200 - i;
  }
  double r[predict::kRegressorSize];
  predict::build_regressor(r, lead.data() + 12, follow.data() + 12);
  // History comes in groups of eight, four lead then four follow, each going further back: entry 8
  // is L[t-5] = 107. Entry 24 is the constant and entry 25 the current lead sample, which only the
  // follow system uses.
  const double want[predict::kRegressorSize] = {111, 110, 109,  108,  -211, -210, -209, -208, 107,
                                                106, 105, 104,  -207, -206, -205, -204, 103,  102,
                                                101, 100, -203, -202, -201, -200, 1.0,  112};
  for (int a = 0; a < predict::kRegressorSize; ++a) EXPECT_EQ(r[a], want[a]) << a;
}

// With no training row the matrices are all zero, so no unknown can be pivoted and each defect
// equals its system's size, 25 and 26.
TEST(Prediction, ThirtyOneFramesTrainNothingAndChangeNothing) {
  const Channels before = noise(31, 1000, 1000, 1);
  const Stage s = run_stage(before);
  EXPECT_EQ(s.fit.lead_status.defect, 25);
  EXPECT_EQ(s.fit.follow_status.defect, 26);
  for (const double c : s.eq.lead_vector) EXPECT_EQ(bits_of(c), kNanBits);
  EXPECT_EQ(s.after.lead, before.lead);
  EXPECT_EQ(s.after.follow, before.follow);
}

// Row 30 is the only training row of 32 frames. That leaves both systems
// singular (rank 1), so some coefficients are NaN, every prediction is NaN and
// predicts 0, and index 31 keeps its sample: which indices are replaced shows
// only with more rows (next test).
TEST(Prediction, ThirtyTwoFramesTrainOnIndex30Only) {
  const Channels before = noise(32, 1000, 1000, 2);
  const Stage s = run_stage(before);
  double r[predict::kRegressorSize];
  predict::build_regressor(r, before.lead.data() + 30, before.follow.data() + 30);
  for (int a = 0; a < predict::kFollowUnknowns; ++a) {
    for (int b = 0; b < predict::kFollowUnknowns; ++b) {
      // Exact equality is fair here: one row means no accumulation, and products of integers up to
      // 1000 in magnitude are exact in double.
      ASSERT_EQ(s.eq.follow_matrix[a][b], r[a] * r[b]) << a << "," << b;
    }
  }
  EXPECT_GT(s.fit.lead_status.defect, 0);
  EXPECT_GT(s.fit.follow_status.defect, 0);
  EXPECT_EQ(s.after.lead, before.lead);
  EXPECT_EQ(s.after.follow, before.follow);
}

// With more training rows than unknowns every coefficient is a number:
// index 30 keeps its sample, 31 and the last index hold their residuals.
TEST(Prediction, ResidualsStartAtIndex31AndRunToTheLastIndex) {
  const Channels before = noise(100, 1000, 1000, 3);
  const Stage s = run_stage(before);
  ASSERT_EQ(s.fit.lead_status.defect, 0);
  ASSERT_EQ(s.fit.follow_status.defect, 0);
  for (const std::size_t t : {30u, 31u, 99u}) {
    SCOPED_TRACE(t);
    double r[predict::kRegressorSize];
    // The history must come from the original samples; after already holds residuals at earlier
    // indices from 31 on.
    predict::build_regressor(r, before.lead.data() + t, before.follow.data() + t);
    // The prediction as it is defined: terms from a = 24 down, the follow
    // channel's lead-sample term last.
    double lead_sum = 0.0, follow_sum = 0.0;
    // The order matters because floating-point addition is not associative: another order can
    // round differently and move a sum across an integer, changing the truncated prediction by
    // one.
    for (int a = predict::kLeadUnknowns - 1; a >= 0; --a) {
      lead_sum = r[a] * s.eq.lead_vector[a] + lead_sum;
      follow_sum = r[a] * s.eq.follow_vector[a] + follow_sum;
    }
    follow_sum = r[25] * s.eq.follow_vector[25] + follow_sum;
    const int32_t lead_prediction = t < 31 ? 0 : common::truncate_to_int32(lead_sum);
    const int32_t follow_prediction = t < 31 ? 0 : common::truncate_to_int32(follow_sum);
    EXPECT_EQ(s.after.lead[t], common::wrapping_sub(before.lead[t], lead_prediction));
    EXPECT_EQ(s.after.follow[t], common::wrapping_sub(before.follow[t], follow_prediction));
    if (t >= 31) {  // the predictions are not 0, so the residuals show
      EXPECT_NE(lead_prediction, 0);
      EXPECT_NE(follow_prediction, 0);
    }
  }
}

// Only the constant's diagonal entry is nonzero, so the rank is 1 and the defects are 25 - 1 and
// 26 - 1. Its right-hand side is zero as well, which makes that coefficient 0.
TEST(Prediction, SilenceInBothChannelsPivotsOnlyTheConstant) {
  const Stage s = run_stage(Channels{std::vector<int32_t>(200, 0), std::vector<int32_t>(200, 0)});
  EXPECT_EQ(s.fit.lead_status.defect, 24);
  EXPECT_EQ(s.fit.follow_status.defect, 25);
  for (int a = 0; a < predict::kFollowUnknowns; ++a) {
    if (a == 24) {
      EXPECT_EQ(s.eq.follow_vector[a], 0.0);
    } else {
      EXPECT_EQ(bits_of(s.eq.follow_vector[a]), kNanBits) << a;
    }
  }
  EXPECT_EQ(s.eq.lead_vector[24], 0.0);
  for (const int32_t v : s.after.lead) EXPECT_EQ(v, 0);
}

// The a < 24 guard keeps out the constant, since 24 % 8 is 0 and would otherwise count as lead
// history. For example, 9 is lead history and 13 is follow history.
bool is_lead_history(int a) { return a < 24 && (a % 8) < 4; }
bool is_follow_history(int a) { return a < 24 && (a % 8) >= 4; }

TEST(Prediction, SilentLeadLeavesItsCoefficientsNaN) {
  const Channels before = noise(1000, 0, 3000, 4);
  const Stage s = run_stage(before);
  // Twelve lead history columns are zero; the follow system also loses the current lead sample,
  // hence 13.
  EXPECT_EQ(s.fit.lead_status.defect, 12);
  EXPECT_EQ(s.fit.follow_status.defect, 13);
  for (int a = 0; a < predict::kFollowUnknowns; ++a) {
    const bool lead_input = is_lead_history(a) || a == 25;
    // Comparing two booleans checks both directions: NaN at the silent inputs and at no other
    // index.
    EXPECT_EQ(bits_of(s.eq.follow_vector[a]) == kNanBits, lead_input) << a;
    if (a < predict::kLeadUnknowns) {
      EXPECT_EQ(bits_of(s.eq.lead_vector[a]) == kNanBits, is_lead_history(a)) << a;
    }
  }
  for (const int32_t v : s.after.lead) EXPECT_EQ(v, 0);
  EXPECT_EQ(s.after.follow, before.follow);  // every prediction is NaN, hence 0
}

TEST(Prediction, SilentFollowLeavesItsCoefficientsNaN) {
  const Channels before = noise(1000, 3000, 0, 5);
  const Stage s = run_stage(before);
  EXPECT_EQ(s.fit.lead_status.defect, 12);
  // Twelve here too, not 13, because the current lead sample is not silent.
  EXPECT_EQ(s.fit.follow_status.defect, 12);
  for (int a = 0; a < predict::kLeadUnknowns; ++a) {
    EXPECT_EQ(bits_of(s.eq.lead_vector[a]) == kNanBits, is_follow_history(a)) << a;
    EXPECT_EQ(bits_of(s.eq.follow_vector[a]) == kNanBits, is_follow_history(a)) << a;
  }
  EXPECT_EQ(s.after.lead, before.lead);
  for (const int32_t v : s.after.follow) EXPECT_EQ(v, 0);
}

TEST(ReplaceByResiduals, PredictionsTruncateTowardZero) {
  // Only the constant term: lead predicts 2.9, follow -2.9.
  double lead_coefficients[predict::kLeadUnknowns] = {};
  double follow_coefficients[predict::kFollowUnknowns] = {};
  lead_coefficients[24] = 2.9;
  follow_coefficients[24] = -2.9;
  std::vector<int32_t> lead(40, 100), follow(40, 100);
  predict::replace_by_residuals(lead_coefficients, follow_coefficients, lead.data(), follow.data(),
                                40);
  for (std::size_t i = 0; i < 40; ++i) {
    // 2.9 truncates to 2, leaving 98, and -2.9 to -2, leaving 102; rounding down would give -3 and
    // 103. Indices below 31 are not predicted.
    EXPECT_EQ(lead[i], i < 31 ? 100 : 98) << i;
    EXPECT_EQ(follow[i], i < 31 ? 100 : 102) << i;
  }
}

TEST(ReplaceByResiduals, HugePredictionsWrapWithoutOverflow) {
  // A lead coefficient of 2^40 on the lead history predicts far outside 32 bits;
  // the truncated prediction keeps its low 32 bits and the subtraction wraps.
  double lead_coefficients[predict::kLeadUnknowns] = {};
  double follow_coefficients[predict::kFollowUnknowns] = {};
  lead_coefficients[0] = 0x1p40 + 0x1p31;  // L[t-1] * 2^31 survives the wrap
  follow_coefficients[25] = std::nan("");  // NaN predicts 0
  // With 32 frames only index 31 is replaced, and its L[t-1] is lead[30] = 1.
  std::vector<int32_t> lead(32, 1), follow(32, 5);
  lead[31] = -3;
  predict::replace_by_residuals(lead_coefficients, follow_coefficients, lead.data(), follow.data(),
                                32);
  // The prediction 2^40 + 2^31 keeps only its low 32 bits, which read as -2^31. The residual is
  // 2^31 - 3 = 2147483645, so the expected expression itself stays within int32_t.
  EXPECT_EQ(lead[31], -3 - std::numeric_limits<int32_t>::min());  // -3 - (-2^31) wraps
  // The NaN term makes the whole follow sum NaN, so the sample is kept.
  EXPECT_EQ(follow[31], 5);
}

}  // namespace
