// model.h - the static bit-position model shared by both channels' coders.
//
// A signed value v becomes the code b = 2v+1 (v >= 0) or 2|v| (v < 0). The
// code is sent from bit 0 upward, one symbol per position: each bit below the
// leading 1 as a bit symbol, then the leading 1 as the stop symbol. Position j
// gives each bit symbol probability bit_probability[j] and the stop symbol the
// rest, 1 - 2 * bit_probability[j].
#pragma once

#include <cstdint>

namespace coding {

inline constexpr int kModelPositions = 24;
// Largest magnitude whose code fits the model: 2^23 - 1 maps to a 24-bit code.
inline constexpr int32_t kMaxCodableMagnitude = (1 << 23) - 1;

enum Symbol : uint8_t {
  kBitZero = 0,
  kBitOne = 1,
  kStop = 2,
};

struct PositionEntry {
  float bit_probability;  // set by finish_model
  // Counts are 64-bit: a recording of 2^31 - 1 frames visits position 0 about
  // 2^32 times, which a 32-bit count cannot hold.
  int64_t stop_count;   // counted codes that ended here
  int64_t visit_count;  // counted codes that sent any symbol here
};

struct PositionModel {
  PositionEntry entries[kModelPositions];
};

// Maps v to its code modulo 2^32: 0 -> 1, 1 -> 3, -1 -> 2, 2 -> 5, -2 -> 4.
// Without a branch on the sign: 2v + 1 is (v << 1) + 1, and -2v is the
// complement of (v << 1), plus 1.
constexpr uint32_t map_to_code(int32_t v) {
  const auto bits = static_cast<uint32_t>(v);
  return ((bits << 1) ^ (0u - (bits >> 31))) + 1u;
}

// The inverse of map_to_code for codes of at most 31 bits.
constexpr int32_t value_from_code(uint32_t code) {
  const int32_t half = static_cast<int32_t>(code >> 1);
  return (code & 1u) != 0 ? half : -half;
}

// True when v's code needs no more than kModelPositions symbols.
constexpr bool fits_model(int32_t v) {
  return v >= -kMaxCodableMagnitude && v <= kMaxCodableMagnitude;
}

// Number of symbols (positions) the code b >= 1 is sent as.
constexpr int code_length(uint32_t code) { return code == 0 ? 0 : 32 - __builtin_clz(code); }

// Adds the symbols of v to the counts.
//   IN  v  must satisfy fits_model(v); anything else stops the program
void count_value(PositionModel& model, int32_t v);

// Adds whole codes by length: length_counts[m] codes of m symbols each, for
// m = 1 .. kModelPositions (entry 0 is ignored). Same counts as calling
// count_value once per code.
void count_code_lengths(PositionModel& model, const int64_t (&length_counts)[kModelPositions + 1]);

// Turns the counts into bit probabilities: p = (stops + 1) / (visits + 1),
// rounded to float and clamped to [0.0003, 0.9997] (as floats just above the
// double thresholds), then bit_probability = (1 - p) / 2 rounded to float.
void finish_model(PositionModel& model);

// What each symbol of a finished model costs an ideal coder, in bits: a bit
// symbol at position j -log2(bit_probability[j]), the stop symbol
// -log2(1 - 2 bit_probability[j]), with bit_probability widened to double.
// The logarithms come from IEEE operations alone: the same bits everywhere.
struct SymbolCosts {
  double bit[kModelPositions];
  double stop[kModelPositions];
};
SymbolCosts symbol_costs(const PositionModel& finished);

// The ideal cost, in bits, of the codes whose visits and stops `counts`
// holds (count_value, count_code_lengths): for j = 0 .. 23 in that order,
// (visits - stops) * bit[j] + stops * stop[j], each product rounded before
// the two are added, that sum added to the total.
double ideal_code_bits(const SymbolCosts& costs, const PositionModel& counts);

}  // namespace coding
