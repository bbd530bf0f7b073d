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
  coding::PositionModel model{};
  for (int i = 0; i < 3332; ++i) coding::count_value(model, 1);
  coding::finish_model(model);
  EXPECT_EQ(model.entries[0].bit_probability,
            static_cast<float>((1.0 - static_cast<float>(1.0 / 3333)) * 0.5));
  EXPECT_NE(bits_of(model.entries[0].bit_probability), kLowClampBits);

  coding::count_value(model, 1);
  coding::finish_model(model);
  EXPECT_EQ(bits_of(model.entries[0].bit_probability), kLowClampBits);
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
