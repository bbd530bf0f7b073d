// solver_test.cpp - complete pivoting, its tie rules, the pivot floor, NaN handling.
#include "lib/predict/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/testing/bits.h"

namespace {

using testing_support::bits_of;
constexpr uint64_t kNanBits = testing_support::kUnsolvedNanBits;

// A square system held in plain arrays, solved through views as the predictor does.
struct System {
  explicit System(uint32_t size) : n(size), a(size * size, 0.0), b(size, 0.0), x(size, -7.0) {}
  double& at(uint32_t i, uint32_t j) { return a[i * n + j]; }
  int32_t solve() {
    predict::SolverStatus status{-1};
    predict::solve_linear_system(predict::VectorView{x.data(), n},
                                 predict::MatrixView{a.data(), n, n},
                                 predict::VectorView{b.data(), n}, status);
    return status.defect;
  }
  uint32_t n;
  std::vector<double> a, b, x;
};

System random_system(uint32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  System s(n);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) s.at(i, j) = value(random);
    s.at(i, i) += 4.0;  // diagonally dominant: well conditioned
    s.b[i] = value(random);
  }
  return s;
}

TEST(Solver, DiagonalSystemDividesExactly) {
  System s(6);
  const double diagonal[] = {3.0, -7.0, 0.5, 11.0, -2.0, 9.0};
  for (uint32_t i = 0; i < 6; ++i) {
    s.at(i, i) = diagonal[i];
    s.b[i] = 1.0 + i / 3.0;
  }
  EXPECT_EQ(s.solve(), 0);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(s.x[i], s.b[i] / diagonal[i]) << i;
}

TEST(Solver, AllZeroAndAllNaNLeaveEveryUnknownNaN) {
  for (const double fill : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
    System s(25);
    for (double& element : s.a) element = fill;
    EXPECT_EQ(s.solve(), 25);
    for (const double v : s.x) EXPECT_EQ(bits_of(v), kNanBits);
  }
}

// Expected bits in the tests below come from an independent elimination in
// Python's doubles with the same pivot rules and order of operations.

TEST(Solver, ZeroLastRowAndColumnSolveTheLeadingBlock) {
  // The leading 4 x 4 block is solved as if it stood alone; the last unknown,
  // with nothing in its row and column, is left NaN even though b[4] is not 0.
  System s(5);
  const double block[4][4] = {{7, -3, 2, 5}, {1, 9, -4, 2}, {-6, 2, 11, -3}, {4, -5, 1, 8}};
  for (uint32_t i = 0; i < 4; ++i) {
    for (uint32_t j = 0; j < 4; ++j) s.at(i, j) = block[i][j];
  }
  s.b = {3, -2, 7, 1, 5};
  EXPECT_EQ(s.solve(), 1);
  const double want[4] = {0x1.2b047ad86fd5cp-2, 0x1.8c6318c6318c6p-4, 0x1.868ed0e165869p-1,
                          -0x1.c9b3ae2ccc744p-5};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bits_of(s.x[i]), bits_of(want[i])) << i << std::hexfloat << " " << s.x[i];
  }
  EXPECT_EQ(bits_of(s.x[4]), kNanBits);
}

TEST(Solver, RoundingNoiseRemainderIsSolvedInFull) {
  // Singular in exact arithmetic (row 3 = 2 * row 2 - row 1), but the
  // eliminated remainder is rounding noise far above the floor: all three
  // unknowns are solved, to these bits.
  System s(3);
  const double rows[3][3] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}};
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 3; ++j) s.at(i, j) = rows[i][j];
    s.b[i] = 1.0;
  }
  EXPECT_EQ(s.solve(), 0);
  const double want[3] = {-0x1.e000000000002p-50, -0x1.4p+3, 0x1.4000000000001p+3};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bits_of(s.x[i]), bits_of(want[i])) << i << std::hexfloat << " " << s.x[i];
  }
}

TEST(Solver, TwentySixUnknownsToTheBit) {
  // The follow system's size, small integers from a fixed generator: 25
  // elimination steps, each rounding, and a back substitution over all 26.
  System s(26);
  uint32_t state = 5;
  const auto next_element = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>((state >> 16) % 19u) - 9);
  };
  for (double& element : s.a) element = next_element();
  for (double& element : s.b) element = next_element();
  EXPECT_EQ(s.solve(), 0);
  const double want[26] = {
      0x1.65b0b7d16d76ap+3,  -0x1.0fb1fd19cd099p+3, 0x1.13537cca53baep+4,  0x1.1bf665f6d86a4p+2,
      -0x1.f1a167193d9ddp+1, -0x1.a61faf0f952c2p+2, -0x1.36c4fedd86b48p+4, -0x1.1c6c100186b3dp+3,
      -0x1.62de11c464322p+1, -0x1.9ce522ac7e987p+1, -0x1.b0afe6d9f09f6p+0, -0x1.fb9c02590e8b3p+3,
      0x1.07df9af316dc5p+1,  0x1.e6a74d431c33ep+1,  -0x1.1983b4a2fa1a8p+1, -0x1.9cfa016b056d9p+0,
      0x1.7cdba68254881p+2,  0x1.a920dc733b5edp+3,  0x1.624ab13ec9f24p+3,  -0x1.329600e629bbdp+2,
      -0x1.8f731cbd7ed08p+2, -0x1.98ddd4d66efc4p+1, -0x1.b37ffb5a8aa53p+3, -0x1.3a24d97548fb5p+1,
      0x1.64a9e1c756855p+2,  -0x1.1d8110e032219p+3,
  };
  for (uint32_t i = 0; i < 26; ++i) {
    EXPECT_EQ(bits_of(s.x[i]), bits_of(want[i])) << i << std::hexfloat << " " << s.x[i];
  }
}

TEST(Solver, FirstSearchPrefersTheLargestRowOnTies) {
  // Equal largest magnitudes at (3,5) and (7,2): the first pivot is (7,2).
  // The two pivot orders round differently, so the bits show which was taken.
  const double a = 0.3, c = 0.3, b3 = 0.3, b7 = 0.3;
  System s(8);
  s.at(3, 5) = 1.0;
  s.at(7, 2) = 1.0;
  s.at(3, 2) = a;
  s.at(7, 5) = c;
  s.b[3] = b3;
  s.b[7] = b7;
  EXPECT_EQ(s.solve(), 6);

  const double x5 = (b3 - a * b7) / (1.0 - a * c);  // pivot (7,2) first
  const double x2 = b7 - c * x5;
  const double other_x2 = (b7 - c * b3) / (1.0 - c * a);  // pivot (3,5) first
  const double other_x5 = b3 - a * other_x2;
  ASSERT_NE(bits_of(x2), bits_of(other_x2));
  ASSERT_NE(bits_of(x5), bits_of(other_x5));
  EXPECT_EQ(bits_of(s.x[5]), bits_of(x5));
  EXPECT_EQ(bits_of(s.x[2]), bits_of(x2));
  for (const uint32_t i : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_EQ(bits_of(s.x[i]), kNanBits) << i;
}

TEST(Solver, LaterSearchesPreferTheSmallestRowOnTies) {
  // First pivot (0,0); the remaining block ties at (1,2) and (2,1): the
  // second pivot is (1,2).
  const double a = 0.3, c = 0.3, b0 = 1.0, b1 = 0.3, b2 = 0.3;
  System s(3);
  s.at(0, 0) = 4.0;
  s.at(1, 1) = a;
  s.at(1, 2) = 1.0;
  s.at(2, 1) = 1.0;
  s.at(2, 2) = c;
  s.b = {b0, b1, b2};
  EXPECT_EQ(s.solve(), 0);

  const double x1 = (b2 - c * b1) / (1.0 - c * a);  // pivot (1,2) second
  const double x2 = b1 - a * x1;
  const double other_x2 = (b1 - a * b2) / (1.0 - a * c);  // pivot (2,1) second
  const double other_x1 = b2 - c * other_x2;
  ASSERT_NE(bits_of(x1), bits_of(other_x1));
  ASSERT_NE(bits_of(x2), bits_of(other_x2));
  EXPECT_EQ(bits_of(s.x[0]), bits_of(b0 / 4.0));
  EXPECT_EQ(bits_of(s.x[1]), bits_of(x1));
  EXPECT_EQ(bits_of(s.x[2]), bits_of(x2));
}

TEST(Solver, PivotFloorIsInclusive) {
  const double floor = predict::kPivotFloor;
  const double below = std::nextafter(floor, 0.0);
  {
    System s(1);
    s.at(0, 0) = floor;
    s.b[0] = floor;
    EXPECT_EQ(s.solve(), 0);
    EXPECT_EQ(s.x[0], 1.0);
    s.at(0, 0) = below;
    EXPECT_EQ(s.solve(), 1);
    EXPECT_EQ(bits_of(s.x[0]), kNanBits);
  }
  {  // the same at a later step
    System s(2);
    s.at(0, 0) = 1.0;
    s.at(1, 1) = floor;
    s.b = {2.0, floor};
    EXPECT_EQ(s.solve(), 0);
    EXPECT_EQ(s.x[0], 2.0);
    EXPECT_EQ(s.x[1], 1.0);
    s.at(1, 1) = below;
    EXPECT_EQ(s.solve(), 1);
    EXPECT_EQ(s.x[0], 2.0);
    EXPECT_EQ(bits_of(s.x[1]), kNanBits);
  }
}

TEST(Solver, RightHandSideMayBeTheSolution) {
  System separate = random_system(26, 9);
  System shared = separate;
  EXPECT_EQ(separate.solve(), 0);
  predict::SolverStatus status{-1};
  const predict::VectorView both{shared.b.data(), 26};
  predict::solve_linear_system(both, predict::MatrixView{shared.a.data(), 26, 26}, both, status);
  EXPECT_EQ(status.defect, 0);
  for (uint32_t i = 0; i < 26; ++i) EXPECT_EQ(bits_of(shared.b[i]), bits_of(separate.x[i])) << i;
}

TEST(SolverDeathTest, ContractViolationsStopTheProgram) {
  double storage[4][4] = {};
  double vector4[4] = {};
  double vector3[3] = {};
  const predict::MatrixView matrix = predict::make_matrix_view(storage);
  predict::SolverStatus status{};
  EXPECT_DEATH(predict::solve_linear_system(predict::make_vector_view(vector3), matrix,
                                            predict::make_vector_view(vector4), status),
               "");
  EXPECT_DEATH(matrix.row(4), "");
  EXPECT_DEATH(matrix.row(0).element(4), "");
  const predict::MatrixView not_square{&storage[0][0], 4, 3};
  EXPECT_DEATH(predict::solve_linear_system(predict::make_vector_view(vector4), not_square,
                                            predict::make_vector_view(vector4), status),
               "");
}

}  // namespace
