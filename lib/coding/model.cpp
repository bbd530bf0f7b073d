// model.cpp - counting and finishing the bit-position model.
#include "lib/coding/model.h"

#include <cstring>

#include "lib/common/check.h"
#include "lib/common/ieee_log.h"

namespace coding {
namespace {

float float_from_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void count_value(PositionModel& model, int32_t v) {
  common::check(fits_model(v));
  const int length = code_length(map_to_code(v));
  for (int j = 0; j < length; ++j) model.entries[j].visit_count += 1;
  model.entries[length - 1].stop_count += 1;
}

void count_code_lengths(PositionModel& model, const int64_t (&length_counts)[kModelPositions + 1]) {
  // A code of m symbols visits positions 0 .. m-1 and stops at m-1.
  int64_t reaching = 0;
  for (int length = kModelPositions; length >= 1; --length) {
    reaching += length_counts[length];
    model.entries[length - 1].visit_count += reaching;
    model.entries[length - 1].stop_count += length_counts[length];
  }
}

void finish_model(PositionModel& model) {
  // The floats nearest 0.0003 and 0.9997; both lie just above their double
  // thresholds, so the clamps below are max and min in single precision.
  const float low_clamp = float_from_bits(0x399D4952u);
  const float high_clamp = float_from_bits(0x3F7FEC57u);
  for (PositionEntry& entry : model.entries) {
    const double stops = static_cast<double>(entry.stop_count) + 1.0;
    const double visits = static_cast<double>(entry.visit_count + 1);
    float p = static_cast<float>(stops / visits);
    if (p < 0.0003) p = low_clamp;
    if (p > 0.9997) p = high_clamp;
    entry.bit_probability = static_cast<float>((1.0 - p) * 0.5);
  }
}

SymbolCosts symbol_costs(const PositionModel& finished) {
  SymbolCosts costs{};
  for (int j = 0; j < kModelPositions; ++j) {
    const double bit = static_cast<double>(finished.entries[j].bit_probability);
    // 2 * bit is exact; the stop's probability is rounded once.
    costs.bit[j] = -common::log2_of(bit);
    costs.stop[j] = -common::log2_of(1.0 - 2.0 * bit);
  }
  return costs;
}

double ideal_code_bits(const SymbolCosts& costs, const PositionModel& counts) {
  // Order matters: positions ascending, each product rounded before it is added.
  double total = 0.0;
  for (int j = 0; j < kModelPositions; ++j) {
    const PositionEntry& entry = counts.entries[j];
    const double bits = static_cast<double>(entry.visit_count - entry.stop_count) * costs.bit[j];
    const double stops = static_cast<double>(entry.stop_count) * costs.stop[j];
    total += bits + stops;
  }
  return total;
}

}  // namespace coding
