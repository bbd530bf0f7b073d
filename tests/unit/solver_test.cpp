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

TEST(Solver, ZeroLastRowAndColumnSolveTheLeadingBlock) {
  const System block = [] {
    System s = random_system(24, 3);
    s.solve();
    return s;
  }();
  System s(25);
  for (uint32_t i = 0; i < 24; ++i) {
    for (uint32_t j = 0; j < 24; ++j) s.at(i, j) = block.a[i * 24 + j];
    s.b[i] = block.b[i];
  }
  s.b[24] = 5.0;
  EXPECT_EQ(s.solve(), 1);
  EXPECT_EQ(bits_of(s.x[24]), kNanBits);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(bits_of(s.x[i]), bits_of(block.x[i])) << i;
}

TEST(Solver, RoundingNoiseRemainderIsSolvedInFull) {
  // Singular in exact arithmetic (row 3 = 2 * row 2 - row 1), but the
  // eliminated remainder is rounding noise far above the floor.
  System s(3);
  const double rows[3][3] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}};
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t j = 0; j < 3; ++j) s.at(i, j) = rows[i][j];
    s.b[i] = 1.0;
  }
  EXPECT_EQ(s.solve(), 0);
  for (const double v : s.x) EXPECT_TRUE(std::isfinite(v));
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
