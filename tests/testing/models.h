// models.h - finished bit-position models for coder tests.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/coding/model.h"

namespace testing_support {

// The model after counting each value once, finished.
inline coding::PositionModel model_from_counts(const std::vector<int32_t>& counted) {
  coding::PositionModel model{};
  for (const int32_t v : counted) coding::count_value(model, v);
  coding::finish_model(model);
  return model;
}

// A model giving every position the same bit probability.
inline coding::PositionModel uniform_model(float bit_probability) {
  coding::PositionModel model{};
  for (coding::PositionEntry& entry : model.entries) entry.bit_probability = bit_probability;
  return model;
}

}  // namespace testing_support
