// bits.h - IEEE bit patterns for exact comparisons in tests.
#pragma once

#include <cstdint>
#include <cstring>

namespace testing_support {

// The quiet NaN the solver leaves for an unknown it could not solve.
inline constexpr uint64_t kUnsolvedNanBits = 0x7FFFFFFFFFFFFFFFull;

inline uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float float_from_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace testing_support
