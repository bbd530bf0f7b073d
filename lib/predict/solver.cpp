// solver.cpp - Gaussian elimination with complete pivoting and a fixed pivot floor.
//
// Read me first:
// - The order of every operation fixes the bits of the predictor's
//   coefficients: products are rounded before they are subtracted, rows and
//   columns run in the directions written, and the two pivot searches break
//   ties in opposite directions (the first search scans downward and keeps the
//   last strict maximum it meets, so the largest row, then column, wins; the
//   later searches scan upward, so the smallest row, then column, wins).
// - Column k of the rows below pivot k is never cleared; nothing reads it again.
// - Back substitution writes the solution into row r-1 of the working matrix.
#include "lib/predict/solver.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace predict {
namespace {

double not_a_number() {
  const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void solve_linear_system(VectorView x, MatrixView a, VectorView b, SolverStatus& status) {
  common::check(x.size == a.rows && a.rows == b.size);
  common::check(a.cols == a.rows && a.rows <= kMaxUnknowns);
  const uint32_t n = a.rows;

  double m[kMaxUnknowns][kMaxUnknowns];
  double rhs[kMaxUnknowns];
  int32_t perm[kMaxUnknowns];
  for (uint32_t i = 0; i < n; ++i) {
    const VectorView row = a.row(i);
    for (uint32_t j = 0; j < n; ++j) m[i][j] = row.element(j);
    rhs[i] = b.element(i);
    perm[i] = static_cast<int32_t>(i);
  }

  int32_t defect = static_cast<int32_t>(n);
  if (n > 0) {
    // First search: downward, so among equal maxima the largest row, then
    // column, wins. A NaN never compares greater, so it is never chosen.
    double best = -1.0;
    uint32_t pivot_row = 0;
    uint32_t pivot_col = 0;
    for (uint32_t i = n; i-- > 0;) {
      for (uint32_t j = n; j-- > 0;) {
        if (std::fabs(m[i][j]) > best) {
          best = std::fabs(m[i][j]);
          pivot_row = i;
          pivot_col = j;
        }
      }
    }

    if (!(best < kPivotFloor)) {
      defect -= 1;
      for (uint32_t i = n; i-- > 0;) std::swap(m[i][pivot_col], m[i][0]);
      for (uint32_t j = n; j-- > 0;) std::swap(m[pivot_row][j], m[0][j]);
      std::swap(rhs[pivot_row], rhs[0]);
      perm[0] = static_cast<int32_t>(pivot_col);
      perm[pivot_col] = 0;

      for (uint32_t k = 0; k + 1 < n; ++k) {
        best = -1.0;
        // Later searches run upward: among equal maxima the smallest row,
        // then column, wins.
        for (uint32_t i = k + 1; i < n; ++i) {
          const double factor = m[i][k] / m[k][k];
          for (uint32_t j = k + 1; j < n; ++j) {
            // Order matters: the product is rounded before it is subtracted.
            const double product = factor * m[k][j];
            m[i][j] = m[i][j] - product;
            if (std::fabs(m[i][j]) > best) {
              best = std::fabs(m[i][j]);
              pivot_row = i;
              pivot_col = j;
            }
          }
          const double product = factor * rhs[k];
          rhs[i] = rhs[i] - product;
        }
        if (best < kPivotFloor) break;  // also stops when only NaN was left

        defect -= 1;
        for (uint32_t i = n; i-- > 0;) std::swap(m[i][pivot_col], m[i][k + 1]);
        for (uint32_t j = n; j-- > k;) std::swap(m[pivot_row][j], m[k + 1][j]);
        std::swap(rhs[k + 1], rhs[pivot_row]);
        std::swap(perm[k + 1], perm[pivot_col]);
      }
    }
  }

  const uint32_t solved = n - static_cast<uint32_t>(defect);
  if (solved > 0) {
    // Back substitution; row solved-1 holds the solution as it is produced.
    double* const solution = m[solved - 1];
    for (uint32_t i = solved; i-- > 0;) {
      double sum = rhs[i];
      for (uint32_t j = i + 1; j < solved; ++j) {
        const double product = m[i][j] * solution[j];
        sum = sum - product;
      }
      solution[i] = sum / m[i][i];
    }
    for (uint32_t i = solved; i-- > 0;) {
      x.element(static_cast<uint32_t>(perm[i])) = solution[i];
    }
  }
  for (uint32_t i = n; i-- > solved;) x.element(static_cast<uint32_t>(perm[i])) = not_a_number();
  status.defect = defect;
}

}  // namespace predict
