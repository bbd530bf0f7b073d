// ieee_log.cpp - logarithms from IEEE operations alone (no libm), so that every figure built on
// them has the same bits on every compiler and machine. The straightforward forms: log2_of_normal
// (ieee_log.h) must give log2_of's bits.
#include "lib/common/ieee_log.h"

#include <cmath>
#include <limits>

namespace common {
namespace {

using detail::kBitsPerNeper;
using detail::kSeriesTerms;
using detail::kSqrtHalf;
// ln 2 and 10 / ln 10, each the double nearest the real number.
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kDecibelsPerNeper = 0x1.15f2ced384f29p+2;

// x > 0 as exponent * ln 2 + ln m, with m in [sqrt(1/2), sqrt(2)).
struct LogParts {
  int exponent;
  double ln_m;
};

LogParts natural_log_parts(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m * 2^exponent, m in [1/2, 1): exact
  if (m < kSqrtHalf) {
    m *= 2.0;
    --exponent;
  }
  // m in [sqrt(1/2), sqrt(2)): ln m = 2 atanh s = 2 (s + s^3/3 + s^5/5 + ...)
  // with s = (m - 1) / (m + 1), |s| < 0.1716; the terms past s^25 lie below
  // 2^-60 of the sum. Order matters: Horner's rule from the smallest term up.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double series = 0.0;  // s^2/3 + s^4/5 + ... + s^24/25
  for (int k = kSeriesTerms; k >= 1; --k) series = (series + 1.0 / (2.0 * k + 1.0)) * s2;
  return LogParts{exponent, 2.0 * (s + s * series)};
}

}  // namespace

double decibels(double x) {
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  const LogParts parts = natural_log_parts(x);
  const double ln_x = static_cast<double>(parts.exponent) * kLn2 + parts.ln_m;
  return kDecibelsPerNeper * ln_x;
}

double log2_of(double x) {
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  const LogParts parts = natural_log_parts(x);
  // The exponent is exact; only ln m is scaled, so a power of two comes out whole.
  return static_cast<double>(parts.exponent) + parts.ln_m * kBitsPerNeper;
}

}  // namespace common
