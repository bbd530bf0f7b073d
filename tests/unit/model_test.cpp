// model_test.cpp - value codes, counting and the finished probabilities.
#include "lib/coding/model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tests/testing/bits.h"

namespace {

using testing_support::bits_of;

constexpr uint32_t kUnseenBits = 0x391D4800;    // (1 - 0.9997f) / 2: about 0.000149995
constexpr uint32_t kLowClampBits = 0x3EFFEC57;  // (1 - 0.0003f) / 2: about 0.49985

TEST(MapToCode, TableAndInverse) {
  struct Case {
    int32_t value;
    uint32_t code;
    int length;
  };
  constexpr Case kCases[] = {
      {0, 1, 1},
      {1, 3, 2},
      {-1, 2, 2},
      {2, 5, 3},
      {-2, 4, 3},
      {-3, 6, 3},
      {(1 << 23) - 1, (1u << 24) - 1, 24},  // the largest magnitudes the model takes
      {-((1 << 23) - 1), (1u << 24) - 2, 24},
      {-(1 << 23), 1u << 24, 25},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(coding::map_to_code(c.value), c.code);
    EXPECT_EQ(coding::code_length(c.code), c.length);
    EXPECT_EQ(coding::value_from_code(c.code), c.value);
    EXPECT_EQ(coding::fits_model(c.value), c.length <= coding::kModelPositions);
  }
  // No signed overflow at the extremes: the code wraps modulo 2^32.
  EXPECT_EQ(coding::map_to_code(std::numeric_limits<int32_t>::min()), 0u);
  EXPECT_EQ(coding::map_to_code(std::numeric_limits<int32_t>::max()), 0xFFFFFFFFu);
  EXPECT_FALSE(coding::fits_model(std::numeric_limits<int32_t>::min()));
}

TEST(FinishModel, NoCountsGiveTheUnseenProbabilityEverywhere) {
  coding::PositionModel model{};
  coding::finish_model(model);
  for (const coding::PositionEntry& entry : model.entries) {
    EXPECT_EQ(bits_of(entry.bit_probability), kUnseenBits);
  }
}

TEST(FinishModel, ZeroCountedOnce) {
  coding::PositionModel model{};
  coding::count_value(model, 0);
  EXPECT_EQ(model.entries[0].visit_count, 1);
  EXPECT_EQ(model.entries[0].stop_count, 1);
  EXPECT_EQ(model.entries[1].visit_count, 0);
  coding::finish_model(model);
  EXPECT_EQ(bits_of(model.entries[0].bit_probability), kUnseenBits);
}

TEST(FinishModel, OneAndMinusOneRoundHalfwayToEven) {
  coding::PositionModel model{};
  coding::count_value(model, 1);
  coding::count_value(model, -1);
  EXPECT_EQ(model.entries[0].visit_count, 2);
  EXPECT_EQ(model.entries[0].stop_count, 0);
  EXPECT_EQ(model.entries[1].visit_count, 2);
  EXPECT_EQ(model.entries[1].stop_count, 2);
  coding::finish_model(model);
  // p = float(1/3); (1 - p) / 2 lies exactly between two floats.
  EXPECT_EQ(bits_of(model.entries[0].bit_probability), 0x3EAAAAAAu);
  EXPECT_EQ(bits_of(model.entries[1].bit_probability), kUnseenBits);
}

TEST(FinishModel, LowClampStartsAt3333VisitsWithoutStops) {
  // A value of 1 visits positions 0 and 1 and stops at 1; position 0 never stops.
  // 3332 visits: p = float(1/3333) = 0x399D4D58, above 0.0003, so no clamp, and
  // (1 - p) / 2 rounds to 0x3EFFEC56, one float below the clamped value.
  coding::PositionModel model{};
  for (int i = 0; i < 3332; ++i) coding::count_value(model, 1);
  coding::finish_model(model);
  EXPECT_EQ(bits_of(model.entries[0].bit_probability), 0x3EFFEC56u);

  coding::count_value(model, 1);  // p = float(1/3334), below 0.0003: clamped
  coding::finish_model(model);
  EXPECT_EQ(bits_of(model.entries[0].bit_probability), kLowClampBits);
}

TEST(FinishModel, LargeCountsAreDividedInDoubleAndRoundedOnce) {
  // Counts past 2^24 are not all floats, so dividing in single precision
  // rounds three times (both counts, then the quotient) and can land one or
  // two floats away. Bits from an independent computation (numpy).
  struct Case {
    int64_t stops;
    int64_t visits;
    uint32_t bits;  // bit_probability; single-precision division gives another
  };
  constexpr Case kCases[] = {
      {6059761, 18224768, 0x3EAAE130u},       // visits past 2^24 (float division: ...12F)
      {16777218, 33554443, 0x3E800002u},      // both past 2^24 (...001)
      {2514969041, 5644219119, 0x3E8DEE43u},  // past 2^32 as well (...042)
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.stops << " / " << c.visits);
    coding::PositionModel model{};
    model.entries[5].stop_count = c.stops;
    model.entries[5].visit_count = c.visits;
    coding::finish_model(model);
    EXPECT_EQ(bits_of(model.entries[5].bit_probability), c.bits);
  }
}

TEST(CountValue, LongestCodeUsesTheLastPosition) {
  coding::PositionModel model{};
  coding::count_value(model, -((1 << 23) - 1));
  EXPECT_EQ(model.entries[23].visit_count, 1);
  EXPECT_EQ(model.entries[23].stop_count, 1);
  EXPECT_EQ(model.entries[0].stop_count, 0);
}

TEST(CountValueDeathTest, RejectsValuesBeyondTheTable) {
  coding::PositionModel model{};
  EXPECT_DEATH(coding::count_value(model, 1 << 23), "");
}

}  // namespace
