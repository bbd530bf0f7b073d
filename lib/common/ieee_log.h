// ieee_log.h - logarithms from IEEE operations alone (no libm), so that every figure built on
// them has the same bits on every compiler and machine.
#pragma once

#include <cstdint>
#include <cstring>

namespace common {

// 10 log10(x) for x >= 0. 0 gives -infinity, and 1 gives exactly 0.
//   IN  x  finite
double decibels(double x);

// log2(x) for x >= 0. 0 gives -infinity; a power of two gives its exponent
// exactly.
//   IN  x  finite
double log2_of(double x);

namespace detail {
// sqrt(1/2) and 1 / ln 2, each the double nearest the real number.
inline constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;
inline constexpr double kBitsPerNeper = 0x1.71547652b82fep+0;
// Terms of the series for ln m past s^1.
inline constexpr int kSeriesTerms = 12;
}  // namespace detail

// log2_of(x), to the bit, for a normal x > 0 (neither 0, subnormal, infinite
// nor NaN): the same operations in the same order, with the exponent and the
// significand taken from the bits instead of frexp, and no branch, so that a
// loop of them runs as vector code.
//   IN  x  normal, > 0
inline double log2_of_normal(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // x = m * 2^e with m in [1/2, 1), as frexp gives it: e is the exponent
  // field less 1022, and m the significand under the exponent of 1/2. The
  // field is taken as a double by placing it under 2^52, which subtracting
  // 2^52 leaves exactly.
  const uint64_t field_bits = (bits >> 52) | 0x4330000000000000u;
  double field;
  std::memcpy(&field, &field_bits, sizeof field);
  double exponent = (field - 0x1p52) - 1022.0;
  const uint64_t significand_bits = (bits & 0x000FFFFFFFFFFFFFu) | 0x3FE0000000000000u;
  double m;
  std::memcpy(&m, &significand_bits, sizeof m);
  // Both arms are computed and one is picked, so that there is no branch.
  const bool low = m < detail::kSqrtHalf;
  const double doubled = m * 2.0;
  const double lowered = exponent - 1.0;
  m = low ? doubled : m;
  exponent = low ? lowered : exponent;
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double series = 0.0;
  for (int k = detail::kSeriesTerms; k >= 1; --k) series = (series + 1.0 / (2.0 * k + 1.0)) * s2;
  const double ln_m = 2.0 * (s + s * series);
  return exponent + ln_m * detail::kBitsPerNeper;
}

}  // namespace common
