// solver.h - dense linear systems by Gaussian elimination with complete pivoting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/common/check.h"

namespace predict {

// Pivots smaller than this in magnitude are treated as zero. The floor is
// absolute, not scaled: rounding noise of 1e-99 or more is accepted.
inline constexpr double kPivotFloor = 1e-99;
// Largest system the solver takes: its working copies live on the stack.
inline constexpr uint32_t kMaxUnknowns = 26;

// A non-owning view of `size` consecutive doubles.
struct VectorView {
  double* data;
  uint32_t size;

  // Stops the program when i is out of range.
  double& element(uint32_t i) const {
    common::check(i < size);
    return data[i];
  }
};

// A non-owning row-major view of a rows x cols matrix.
struct MatrixView {
  double* data;
  uint32_t rows;
  uint32_t cols;

  // Stops the program when i is out of range.
  VectorView row(uint32_t i) const {
    common::check(i < rows);
    return VectorView{data + static_cast<std::size_t>(i) * cols, cols};
  }
};

template <std::size_t N>
VectorView make_vector_view(double (&array)[N]) {
  static_assert(N <= 0xFFFFFFFFu, "extent must fit in 32 bits");
  return VectorView{array, static_cast<uint32_t>(N)};
}

template <std::size_t R, std::size_t C>
MatrixView make_matrix_view(double (&array)[R][C]) {
  static_assert(R <= 0xFFFFFFFFu && C <= 0xFFFFFFFFu, "extents must fit in 32 bits");
  return MatrixView{&array[0][0], static_cast<uint32_t>(R), static_cast<uint32_t>(C)};
}

struct SolverStatus {
  // Number of unknowns left unsolved (NaN) by the last call; 0 when solved in full.
  int32_t defect;
};

// Solves a * x = b by Gaussian elimination with complete pivoting.
//   IN  a       n x n, n = a.rows = a.cols <= kMaxUnknowns; read only
//   IN  b       n; read only (the solver works on copies, so x may view b)
//   OUT x       all n unknowns; an unknown left without a usable pivot is the
//               quiet NaN with bits 0x7FFFFFFFFFFFFFFF
//   OUT status  defect = n minus the number of pivots accepted
// Mismatched sizes stop the program. Singularity is not an error: elimination
// stops at the first step whose largest remaining magnitude is below
// kPivotFloor (NaN elements never qualify), and the unknowns pivoted so far
// solve the leading block as if every unsolved unknown were 0.
void solve_linear_system(VectorView x, MatrixView a, VectorView b, SolverStatus& status);

}  // namespace predict
