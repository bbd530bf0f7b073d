// ieee_log.h - logarithms from IEEE operations alone (no libm), so that every figure built on
// them has the same bits on every compiler and machine.
#pragma once

namespace common {

// 10 log10(x) for x >= 0. 0 gives -infinity, and 1 gives exactly 0.
//   IN  x  finite
double decibels(double x);

// log2(x) for x >= 0. 0 gives -infinity; a power of two gives its exponent
// exactly.
//   IN  x  finite
double log2_of(double x);

}  // namespace common
