// int_conv.h - the one conversion from double to integer, and 32-bit wrapping.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace common {

static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE binary64");
static_assert(std::numeric_limits<float>::is_iec559, "floats must be IEEE binary32");
// Every double expression must round once per operation, in double: no x87
// extended precision.
static_assert(FLT_EVAL_METHOD == 0, "double expressions must be evaluated in double");

// Reinterprets the bits of an unsigned 32-bit value as two's complement
// without implementation-defined conversions; compiles to nothing.
constexpr int32_t wrap_to_int32(uint32_t bits) {
  return bits <= 0x7FFFFFFFu ? static_cast<int32_t>(bits)
                             : static_cast<int32_t>(static_cast<int64_t>(bits) - 0x100000000LL);
}

// a - b in 32-bit two's-complement arithmetic (wraps instead of overflowing).
constexpr int32_t wrapping_sub(int32_t a, int32_t b) {
  return wrap_to_int32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Truncates toward zero to a signed 64-bit integer and keeps the low 32 bits.
//   IN  value  any double
//   OUT        0 for NaN, for infinities and for values whose truncation does
//              not fit in a signed 64-bit integer; otherwise the low 32 bits of
//              the truncated value as two's complement
inline int32_t truncate_to_int32(double value) {
  // Both bounds are exact doubles; a NaN fails the test. Every double in
  // [-2^63, 2^63) truncates to a value that fits in int64_t.
  if (!(value >= -0x1p63 && value < 0x1p63)) return 0;
  const int64_t wide = static_cast<int64_t>(value);
  return wrap_to_int32(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
}

// A sample as a 16-bit value, rounded to the nearest (halves up) and clipped.
// The one conversion for audio that is not 16-bit, whether read from a file
// or given in memory.
//   IN  sample  a 32-bit integer sample (a narrower one left-justified in it)
//   OUT         (sample + 2^15) >> 16, at most 32767
inline int16_t int16_from_int32(int32_t sample) {
  const int64_t rounded = (int64_t{sample} + 0x8000) >> 16;  // halves up
  return static_cast<int16_t>(rounded < 32767 ? rounded : 32767);
}

//   IN  sample  a float sample where 1.0 is full scale, any double
//   OUT         sample * 32768 rounded to the nearest, halves up, clipped to
//               [-32768, 32767]; 0 for NaN
inline int16_t int16_from_double(double sample) {
  if (std::isnan(sample)) return 0;
  const double scaled = sample * 32768.0;  // exact: a power of two
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  // Halves up, without adding 0.5 first (which can round up a value just
  // below one half): the fraction below is exact.
  const double whole = std::floor(scaled);
  return static_cast<int16_t>(scaled - whole >= 0.5 ? whole + 1.0 : whole);
}

}  // namespace common
