// solver_fuzz.cpp - any square system up to 26 unknowns, NaN and infinities included.
//
// Input: byte 0 gives n (1..26), byte 1 a power of two that scales every
// element (so pivots fall around the 1e-99 floor as well as far above it);
// then one byte per element of A, row by row, then of b: a small integer, or
// -128 for NaN and 127 for infinity. Missing bytes are 0, which makes
// singular systems common.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/predict/solver.h"

namespace {

constexpr uint64_t kUnsolvedBits = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kUnwrittenBits = 0x7FF4DEADBEEF1234ull;  // signalling: no arithmetic makes it

uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void fail(const char* what) {
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint32_t n = 1u + data[0] % predict::kMaxUnknowns;
  const int exponent = static_cast<int>(data[1]) * 3 - 384;  // 2^-384 .. 2^381
  std::size_t at = 2;
  auto next_element = [&]() -> double {
    const auto byte = static_cast<int8_t>(at < size ? data[at] : 0);
    ++at;
    if (byte == -128) return std::numeric_limits<double>::quiet_NaN();
    if (byte == 127) return std::numeric_limits<double>::infinity();
    return std::ldexp(static_cast<double>(byte), exponent);
  };
  double a[predict::kMaxUnknowns * predict::kMaxUnknowns];
  double b[predict::kMaxUnknowns];
  for (uint32_t i = 0; i < n * n; ++i) a[i] = next_element();
  for (uint32_t i = 0; i < n; ++i) b[i] = next_element();

  double x[predict::kMaxUnknowns];
  for (uint32_t i = 0; i < n; ++i) x[i] = from_bits(kUnwrittenBits);
  predict::SolverStatus status{-1};
  predict::solve_linear_system(predict::VectorView{x, n}, predict::MatrixView{a, n, n},
                               predict::VectorView{b, n}, status);
  if (status.defect < 0 || static_cast<uint32_t>(status.defect) > n) fail("defect outside 0..n");
  int32_t unsolved = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (bits_of(x[i]) == kUnwrittenBits) fail("an unknown was not written");
    if (bits_of(x[i]) == kUnsolvedBits) ++unsolved;
  }
  if (unsolved < status.defect) fail("fewer unsolved markers than the defect");

  // The solver works on copies: the right-hand side may be the solution vector.
  double aliased[predict::kMaxUnknowns];
  std::memcpy(aliased, b, sizeof b);
  predict::SolverStatus aliased_status{-1};
  predict::solve_linear_system(predict::VectorView{aliased, n}, predict::MatrixView{a, n, n},
                               predict::VectorView{aliased, n}, aliased_status);
  if (aliased_status.defect != status.defect) fail("aliasing changed the defect");
  if (std::memcmp(aliased, x, n * sizeof x[0]) != 0) fail("aliasing changed the solution bits");
  return 0;
}
