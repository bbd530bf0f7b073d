// training_sums.cpp - the least-squares training sums, gathered block by block: exact integer
// sums while they provably equal the row-by-row double sums, row by row from there on.
#include "lib/predict/training_sums.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "lib/common/check.h"
#include "lib/common/multiversion.h"

namespace predict {
namespace {

constexpr int kLags = kHistory + 1;  // lag 0 (the current sample) .. 12
// While a sum of |products| stays within this, double sums of integer
// products are exact.
constexpr int64_t kExactLimit = int64_t{1} << 53;
constexpr int kLanes = 8;

// Sum of x[u] * y[u] for u in [0, len). The values are integers and every
// partial sum stays far below 2^53 (len is at most a block), so the lanes'
// order cannot change the result.
inline double exact_dot(const double* x, const double* y, int32_t len) {
  double lane[kLanes] = {};
  int32_t u = 0;
  for (; u + kLanes <= len; u += kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      const double product = x[u + k] * y[u + k];
      lane[k] += product;
    }
  }
  double total = 0.0;
  for (; u < len; ++u) total += x[u] * y[u];
  for (int k = 0; k < kLanes; ++k) total += lane[k];
  return total;
}

inline double exact_sum(const double* x, int32_t len) {
  double lane[kLanes] = {};
  int32_t u = 0;
  for (; u + kLanes <= len; u += kLanes) {
    for (int k = 0; k < kLanes; ++k) lane[k] += x[u + k];
  }
  double total = 0.0;
  for (; u < len; ++u) total += x[u];
  for (int k = 0; k < kLanes; ++k) total += lane[k];
  return total;
}

inline int64_t to_int(double value) { return static_cast<int64_t>(value); }

// Sums of x[u] * y[u - d] for u in [0, len), for d = d_first .. d_first +
// d_count - 1, cache block by cache block.
SR_MULTIVERSION
void lagged_dots(const double* x, const double* y, int32_t len, int d_first, int d_count,
                 int64_t* out) {
  constexpr int32_t kCacheBlock = 1024;
  double totals[2 * kLags] = {};
  for (int32_t start = 0; start < len; start += kCacheBlock) {
    const int32_t block = std::min(kCacheBlock, len - start);
    for (int d = 0; d < d_count; ++d) {
      totals[d] += exact_dot(x + start, y + start - (d_first + d), block);
    }
  }
  for (int d = 0; d < d_count; ++d) out[d] = to_int(totals[d]);
}

// One pair of sequences at every needed lag: the training-row sums of
// x[t-i] * y[t-j] for rows t = 0 .. m-1 (relative to the block), written as
// lag sums over u = t - i with d = j - i:
//   sum_{u=-i}^{m-1-i} x[u] y[u-d] = W(d) + tail(d, i) - head(d, i)
// where W(d) runs over u in [-12, m-13], tail(d, i) over [m-12, m-1-i] and
// head(d, i) over [-12, -i-1]; only W is long.
void add_pair_sums(const double* x, const double* y, int32_t m, bool symmetric,
                   int64_t (&out)[kLags][kLags]) {
  const int d_first = symmetric ? 0 : -kHistory;
  const int d_count = symmetric ? kLags : 2 * kHistory + 1;
  int64_t bulk[2 * kLags];
  lagged_dots(x - kHistory, y - kHistory, m, d_first, d_count, bulk);
  for (int d_index = 0; d_index < d_count; ++d_index) {
    const int d = d_first + d_index;
    // tail[i] and head[i], built from i = 12 down.
    int64_t tail = 0;
    int64_t head = 0;
    for (int i = kHistory; i >= 0; --i) {
      const int j = i + d;
      // Lag j below 0 is never needed, nor any smaller i after it; its tail
      // would read past the block's last sample.
      if (j < 0) break;
      if (i < kHistory) {
        const int32_t tail_u = m - 1 - i;
        tail += to_int(x[tail_u]) * to_int(y[tail_u - d]);
        const int32_t head_u = -i - 1;
        head += to_int(x[head_u]) * to_int(y[head_u - d]);
      }
      if (j > kHistory) continue;
      const int64_t sum = bulk[d_index] + tail - head;
      out[i][j] += sum;
      if (symmetric && i != j) out[j][i] += sum;
    }
  }
}

void add_single_sums(const double* x, int32_t m, int64_t (&out)[kLags]) {
  const int64_t bulk = to_int(exact_sum(x - kHistory, m));
  int64_t tail = 0;
  int64_t head = 0;
  for (int i = kHistory; i >= 0; --i) {
    if (i < kHistory) {
      tail += to_int(x[m - 1 - i]);
      head += to_int(x[-i - 1]);
    }
    out[i] += bulk + tail - head;
  }
}

// Rows t = 0 .. m-1 relative to x and y (which reach 24 samples back).
void add_exact_rows(const double* lead, const double* follow, int32_t m, LaggedSums& sums) {
  add_pair_sums(lead, lead, m, true, sums.lead_lead);
  add_pair_sums(follow, follow, m, true, sums.follow_follow);
  add_pair_sums(lead, follow, m, false, sums.lead_follow);
  add_single_sums(lead, m, sums.lead);
  add_single_sums(follow, m, sums.follow);
  sums.rows += m;
}

int64_t exact_sum_of(const LaggedSums& s, Element p, Element q) {
  if (p.source == Source::kOne) std::swap(p, q);
  if (p.source == Source::kOne) return s.rows;
  if (q.source == Source::kOne) return p.source == Source::kLead ? s.lead[p.lag] : s.follow[p.lag];
  if (p.source == Source::kLead && q.source == Source::kLead) return s.lead_lead[p.lag][q.lag];
  if (p.source == Source::kFollow && q.source == Source::kFollow) {
    return s.follow_follow[p.lag][q.lag];
  }
  return p.source == Source::kLead ? s.lead_follow[p.lag][q.lag] : s.lead_follow[q.lag][p.lag];
}

// The exact sums as the row-by-row state: upper triangle and follow vector.
void exact_to_row_state(const LaggedSums& s, double (&matrix)[kFollowUnknowns][kFollowUnknowns],
                        double (&vector)[kFollowUnknowns]) {
  for (int a = 0; a < kFollowUnknowns; ++a) {
    for (int b = a; b < kFollowUnknowns; ++b) {
      matrix[a][b] = static_cast<double>(exact_sum_of(s, element_of(a), element_of(b)));
    }
    vector[a] = static_cast<double>(exact_sum_of(s, {Source::kFollow, 0}, element_of(a)));
  }
}

// The row-by-row sums, four elements at a time. Each element's sum is a
// chain of its own: element (a, b) adds r[a] * r[b] row after row, each
// product rounded before it is added, whichever lane of a vector does it.
// A row of the extended system holds the matrix row a in columns 0..25 and
// the right-hand side (y * r[a]) in column 26; the columns before a that
// share a vector with a are summed as well and never read.
typedef double Lanes4 __attribute__((vector_size(32)));
constexpr int kExtendedColumns = 28;  // 26 regressor elements, y, one unused
constexpr int kColumnVectors = kExtendedColumns / 4;
// Rows whose regressors are laid out at a time: 28 KiB, within the L1 cache.
constexpr int32_t kRowTile = 128;

// Adds rows [0, rows) of the tile to the vectors of element rows
// a_first .. a_first+count-1, which stay in registers for the whole tile.
// Rows with few vectors go together, so that enough independent chains of
// additions are in flight; each vector's chain still takes the rows in order.
template <int a_first, int count>
[[gnu::always_inline]] inline void add_tile_rows(
    const double* tile, int32_t rows, double (&extended)[kFollowUnknowns][kExtendedColumns]) {
  // Vector k of the group: element row a_of[k], columns 4 * column_of[k] ...
  constexpr auto layout = [] {
    struct Layout {
      int vectors = 0;
      int a_of[4 * kColumnVectors] = {};
      int column_of[4 * kColumnVectors] = {};
    } out;
    for (int a = a_first; a < a_first + count; ++a) {
      for (int v = a / 4; v < kColumnVectors; ++v) {
        out.a_of[out.vectors] = a;
        out.column_of[out.vectors] = v;
        ++out.vectors;
      }
    }
    return out;
  }();
  constexpr int kVectors = layout.vectors;
  Lanes4 sums[kVectors];
  for (int k = 0; k < kVectors; ++k) {
    std::memcpy(&sums[k], &extended[layout.a_of[k]][4 * layout.column_of[k]], sizeof sums[k]);
  }
  for (int32_t t = 0; t < rows; ++t) {
    const double* r = tile + t * kExtendedColumns;
    for (int k = 0; k < kVectors; ++k) {
      Lanes4 column;
      std::memcpy(&column, r + 4 * layout.column_of[k], sizeof column);
      // Order matters: each product is rounded before it is added.
      const Lanes4 product = column * r[layout.a_of[k]];
      sums[k] = sums[k] + product;
    }
  }
  for (int k = 0; k < kVectors; ++k) {
    std::memcpy(&extended[layout.a_of[k]][4 * layout.column_of[k]], &sums[k], sizeof sums[k]);
  }
}

// The element rows taken together, as (first, count): at most 10 vectors
// each, which fit the 16 vector registers of AVX2 with room for the operands.
constexpr int kGroups[][2] = {{0, 1}, {1, 1},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 1}, {7, 1},
                              {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 3}, {19, 3}, {22, 4}};

// The rows of group (first, count) within [a_begin, a_end): all at once
// when the group lies wholly inside, else one row at a time.
template <int first, int... i>
[[gnu::always_inline]] inline void add_tile_group(
    int a_begin, int a_end, const double* tile, int32_t rows,
    double (&extended)[kFollowUnknowns][kExtendedColumns], std::integer_sequence<int, i...>) {
  constexpr int kCount = sizeof...(i);
  if (a_begin <= first && first + kCount <= a_end) {
    add_tile_rows<first, kCount>(tile, rows, extended);
    return;
  }
  ((first + i >= a_begin && first + i < a_end ? add_tile_rows<first + i, 1>(tile, rows, extended)
                                              : void()),
   ...);
}

template <std::size_t... g>
[[gnu::always_inline]] inline void add_tile_groups(
    int a_begin, int a_end, const double* tile, int32_t rows,
    double (&extended)[kFollowUnknowns][kExtendedColumns], std::index_sequence<g...>) {
  (add_tile_group<kGroups[g][0]>(a_begin, a_end, tile, rows, extended,
                                 std::make_integer_sequence<int, kGroups[g][1]>{}),
   ...);
}

// Rows t = 0 .. m-1 relative to lead and follow, one at a time, each product
// rounded before it is added: the distinct sums of the follow system only,
// for element rows a in [a_begin, a_end).
SR_MULTIVERSION
void add_rows_one_by_one(const double* lead, const double* follow, int32_t m, int a_begin,
                         int a_end, double (&matrix)[kFollowUnknowns][kFollowUnknowns],
                         double (&vector)[kFollowUnknowns]) {
  double extended[kFollowUnknowns][kExtendedColumns] = {};
  for (int a = a_begin; a < a_end; ++a) {
    std::copy(matrix[a] + a, matrix[a] + kFollowUnknowns, extended[a] + a);
    extended[a][kFollowUnknowns] = vector[a];
  }
  alignas(32) double tile[kRowTile * kExtendedColumns];
  for (int32_t tile_first = 0; tile_first < m; tile_first += kRowTile) {
    const int32_t rows = std::min(kRowTile, m - tile_first);
    for (int32_t k = 0; k < rows; ++k) {
      const int32_t t = tile_first + k;
      double* r = tile + k * kExtendedColumns;
      for (int group = 0; group < 3; ++group) {
        for (int lag = 0; lag < 4; ++lag) {
          const int back = group * 4 + lag + 1;
          r[group * 8 + lag] = lead[t - back];
          r[group * 8 + 4 + lag] = follow[t - back];
        }
      }
      r[24] = 1.0;
      r[25] = lead[t];
      r[26] = follow[t];  // y
      r[27] = 0.0;
    }
    add_tile_groups(a_begin, a_end, tile, rows, extended,
                    std::make_index_sequence<std::size(kGroups)>{});
  }
  for (int a = a_begin; a < a_end; ++a) {
    std::copy(extended[a] + a, extended[a] + kFollowUnknowns, matrix[a] + a);
    vector[a] = extended[a][kFollowUnknowns];
  }
}

// Largest k in [0, count] such that the running sums of squares stay within
// the exact limit for samples 0 .. k-1 of the block; updates the sums to there.
int32_t exact_prefix(const double* lead, const double* follow, int32_t count, int64_t& lead_squares,
                     int64_t& follow_squares) {
  const int64_t block_lead = to_int(exact_dot(lead, lead, count));
  const int64_t block_follow = to_int(exact_dot(follow, follow, count));
  if (lead_squares + block_lead <= kExactLimit && follow_squares + block_follow <= kExactLimit) {
    lead_squares += block_lead;
    follow_squares += block_follow;
    return count;
  }
  int32_t k = 0;
  for (; k < count; ++k) {
    const int64_t l = to_int(lead[k]);
    const int64_t f = to_int(follow[k]);
    if (lead_squares + l * l > kExactLimit || follow_squares + f * f > kExactLimit) break;
    lead_squares += l * l;
    follow_squares += f * f;
  }
  return k;
}

}  // namespace

void start_training(TrainingAccumulator& acc, int32_t n) {
  acc = TrainingAccumulator{};
  acc.frames = n;
}

void train_block(TrainingAccumulator& acc, int64_t first, int32_t count, const double* lead,
                 const double* follow) {
  common::check(first == acc.next_index && count >= 0);
  acc.next_index = first + count;
  // Training rows in this block: t in [row_begin, row_end).
  const int64_t row_begin = std::max<int64_t>(first, kFirstTrainingIndex);
  const int64_t row_end = std::min<int64_t>(first + count, int64_t{acc.frames} - 1);
  int64_t exact_end = row_begin;  // rows before this go the exact way
  if (!acc.row_by_row) {
    const int32_t prefix = exact_prefix(lead, follow, count, acc.lead_squares, acc.follow_squares);
    exact_end = std::max(row_begin, std::min(row_end, first + prefix));
    if (exact_end > row_begin) {
      const auto offset = static_cast<int32_t>(row_begin - first);
      add_exact_rows(lead + offset, follow + offset, static_cast<int32_t>(exact_end - row_begin),
                     acc.exact);
    }
    if (prefix < count) {
      acc.row_by_row = true;
      exact_to_row_state(acc.exact, acc.matrix, acc.vector);
    }
  }
  if (acc.row_by_row && row_end > exact_end) {
    const auto offset = static_cast<int32_t>(exact_end - first);
    add_rows_one_by_one(lead + offset, follow + offset, static_cast<int32_t>(row_end - exact_end),
                        0, kFollowUnknowns, acc.matrix, acc.vector);
  }
}

void resume_training(TrainingAccumulator& acc, int64_t first, const LaggedSums& exact,
                     int64_t lead_squares, int64_t follow_squares) {
  common::check(first >= 0 && first <= acc.frames && within_exact_limit(lead_squares) &&
                within_exact_limit(follow_squares));
  acc.next_index = first;
  acc.exact = exact;
  acc.lead_squares = lead_squares;
  acc.follow_squares = follow_squares;
}

void train_block_exact(LaggedSums& sums, int64_t& lead_squares, int64_t& follow_squares,
                       int32_t frames, int64_t first, int32_t count, const double* lead,
                       const double* follow) {
  common::check(first >= 0 && count >= 0 && count <= (1 << 23));
  lead_squares += to_int(exact_dot(lead, lead, count));
  follow_squares += to_int(exact_dot(follow, follow, count));
  const int64_t row_begin = std::max<int64_t>(first, kFirstTrainingIndex);
  const int64_t row_end = std::min<int64_t>(first + count, int64_t{frames} - 1);
  if (row_end > row_begin) {
    const auto offset = static_cast<int32_t>(row_begin - first);
    add_exact_rows(lead + offset, follow + offset, static_cast<int32_t>(row_end - row_begin), sums);
  }
}

void add_lagged_sums(LaggedSums& to, const LaggedSums& from) {
  for (int i = 0; i < kLags; ++i) {
    for (int j = 0; j < kLags; ++j) {
      to.lead_lead[i][j] += from.lead_lead[i][j];
      to.follow_follow[i][j] += from.follow_follow[i][j];
      to.lead_follow[i][j] += from.lead_follow[i][j];
    }
    to.lead[i] += from.lead[i];
    to.follow[i] += from.follow[i];
  }
  to.rows += from.rows;
}

bool within_exact_limit(int64_t squares) { return squares <= kExactLimit; }

void start_row_by_row(TrainingAccumulator& acc) {
  common::check(!acc.row_by_row);
  acc.row_by_row = true;
  exact_to_row_state(acc.exact, acc.matrix, acc.vector);
}

int64_t lagged_sum_of(const LaggedSums& sums, int a, int b) {
  common::check(0 <= a && a <= kFollowUnknowns && 0 <= b && b <= kFollowUnknowns);
  return exact_sum_of(sums, element_of(a), element_of(b));
}

namespace {

// The systems from the upper triangle of the follow matrix and the follow vector.
void equations_from_row_state(const double (&matrix)[kFollowUnknowns][kFollowUnknowns],
                              const double (&vector)[kFollowUnknowns], NormalEquations& eq) {
  for (int a = 0; a < kFollowUnknowns; ++a) {
    for (int b = 0; b < kFollowUnknowns; ++b) {
      eq.follow_matrix[a][b] = a <= b ? matrix[a][b] : matrix[b][a];
    }
    eq.follow_vector[a] = vector[a];
  }
  for (int a = 0; a < kLeadUnknowns; ++a) {
    for (int b = 0; b < kLeadUnknowns; ++b) eq.lead_matrix[a][b] = eq.follow_matrix[a][b];
    // The lead sample is the follow system's last regressor element.
    eq.lead_vector[a] = eq.follow_matrix[a][kLeadUnknowns];
  }
}

}  // namespace

void finish_training(const TrainingAccumulator& acc, NormalEquations& eq) {
  if (acc.row_by_row) {
    equations_from_row_state(acc.matrix, acc.vector, eq);
  } else {
    equations_from_exact(acc.exact, eq);
  }
}

void equations_from_exact(const LaggedSums& exact, NormalEquations& eq) {
  double matrix[kFollowUnknowns][kFollowUnknowns];
  double vector[kFollowUnknowns];
  exact_to_row_state(exact, matrix, vector);
  equations_from_row_state(matrix, vector, eq);
}
}  // namespace predict
