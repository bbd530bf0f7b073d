// lane_sums.cpp - the row-by-row training sums past the exact limit, shared out over pieces of the
// recording that threads sum side by side, with the bits of summing row after row.
#include "lib/predict/lane_sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/common/check.h"
#include "lib/common/multiversion.h"

namespace predict {
namespace {

constexpr int64_t kTwo53 = int64_t{1} << 53;
// The highest level a sum reaches: every sum stays below 2^62.
constexpr int kTopLevel = 9;
// Positions from a piece's start within which each chain's first tie is
// looked for; a sum that needs a tie further on is carried one product at a
// time through its first segment instead.
constexpr int64_t kTieScanLimit = int64_t{1} << 16;
// Chains are moved back towards their start by multiples of this.
constexpr double kRecentre = 1099511627776.0;  // 2^40
// How far the lanes' values are taken to stray from the exact sums when the
// levels are planned: the roundings so far (at most 2^8 per row, 2^31 rows)
// and the shift of up to 12 rows between a lane's positions and the rows.
constexpr double kPlanMargin = 2199023255552.0;  // 2^41

// A sum of two samples: the follow matrix's (a, b), a <= b, or the vector's a
// (b = kFollowUnknowns); its lane and its offset m on the lane.
struct Quadratic {
  int8_t a;
  int8_t b;
  int8_t lane;
  int8_t m;
};

int family_of(int lane) { return lane / kLanesPerFamily; }
int d_of(int lane) { return lane % kLanesPerFamily; }

struct QuadraticTable {
  Quadratic items[kFollowUnknowns * (kFollowUnknowns + 3) / 2];
  int count = 0;
  QuadraticTable() {
    const auto add = [this](int a, int b) {
      Element p = element_of(a);
      Element q = element_of(b);
      if (p.source == Source::kOne || q.source == Source::kOne) return;
      int family;
      int d;
      int m;
      if (p.source == q.source) {
        family = p.source == Source::kLead ? 0 : 1;
        d = std::abs(p.lag - q.lag);
        m = std::min(p.lag, q.lag);
      } else {
        if (p.source == Source::kFollow) std::swap(p, q);  // p lead at lag i, q follow at lag j
        if (q.lag >= p.lag) {
          family = 2;  // L[s] * F[s-d], s = t - i
          d = q.lag - p.lag;
          m = p.lag;
        } else {
          family = 3;  // F[s] * L[s-d], s = t - j
          d = p.lag - q.lag;
          m = q.lag;
        }
      }
      items[count++] =
          Quadratic{static_cast<int8_t>(a), static_cast<int8_t>(b),
                    static_cast<int8_t>(family * kLanesPerFamily + d), static_cast<int8_t>(m)};
    };
    for (int a = 0; a < kFollowUnknowns; ++a) {
      for (int b = a; b < kFollowUnknowns; ++b) add(a, b);
      add(a, kFollowUnknowns);
    }
  }
};
const QuadraticTable& quadratics() {
  static const QuadraticTable table;
  return table;
}

double& state_of(TrainingAccumulator& acc, int a, int b) {
  return b == kFollowUnknowns ? acc.vector[a] : acc.matrix[a][b];
}
double state_of(const TrainingAccumulator& acc, int a, int b) {
  return b == kFollowUnknowns ? acc.vector[a] : acc.matrix[a][b];
}

// The lane's two sample sequences: q(s) = x[s] * y[s - d].
const double* lane_x(int family, const double* lead, const double* follow) {
  return family == 0 || family == 2 ? lead : follow;
}
const double* lane_y(int family, const double* lead, const double* follow) {
  return family == 0 || family == 3 ? lead : follow;
}

// The middle of level L's positive binade, where its chain starts (0 for
// level 0): an even multiple of 2^L.
double base_of(int level) { return level == 0 ? 0.0 : std::ldexp(3.0, 51 + level); }

// Level of an exact integer sum: 0 up to 2^53, else L with
// 2^(52+L) < |v| <= 2^(53+L).
int level_of(int64_t v) {
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (magnitude <= static_cast<uint64_t>(kTwo53)) return 0;
  int width = 0;
  for (uint64_t rest = magnitude - 1; rest != 0; rest >>= 1) ++width;
  return width - 53;
}

int level_of_double(double v) {
  const double magnitude = std::fabs(v);
  if (magnitude <= 9007199254740992.0) return 0;
  int exponent = 0;
  std::frexp(magnitude, &exponent);  // magnitude in [2^(exponent-1), 2^exponent)
  return std::min(exponent - 53, kTopLevel);
}

// Whether every value in [low, high] is at level L (where rounding is to
// multiples of 2^L, or none at level 0).
bool within_level(int64_t low, int64_t high, int level) {
  if (level == 0) return low >= -kTwo53 && high <= kTwo53;
  const int64_t bottom = int64_t{1} << (52 + level);
  const int64_t top = int64_t{1} << (53 + level);
  return (low >= bottom && high <= top) || (low >= -top && high <= -bottom);
}

// v mod 2^bits, 0 <= result < 2^bits.
int64_t low_bits(int64_t v, int bits) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) & ((uint64_t{1} << bits) - 1));
}

typedef double Lanes8 __attribute__((vector_size(64)));

// The chains of one family over steps [0, steps): slots chains per lane,
// each adding q(s) = x[s] * y[s - d] in order, every product rounded before
// it is added (it is exact: an integer below 2^30 in magnitude). Lane
// position p holds d = 15 - p, so that y[s-15 .. s] is one contiguous load.
template <int kSlots>
[[gnu::always_inline]] inline void add_family_steps(const double* x, const double* y, int32_t steps,
                                                    double (*acc)[kLanesPerFamily]) {
  Lanes8 sums[kSlots][2];
  for (int k = 0; k < kSlots; ++k) {
    std::memcpy(&sums[k][0], acc[k], sizeof sums[k][0]);
    std::memcpy(&sums[k][1], acc[k] + 8, sizeof sums[k][1]);
  }
  for (int32_t t = 0; t < steps; ++t) {
    Lanes8 low;
    Lanes8 high;
    std::memcpy(&low, y + t - 15, sizeof low);
    std::memcpy(&high, y + t - 7, sizeof high);
    const Lanes8 low_products = low * x[t];
    const Lanes8 high_products = high * x[t];
    for (int k = 0; k < kSlots; ++k) {
      sums[k][0] = sums[k][0] + low_products;
      sums[k][1] = sums[k][1] + high_products;
    }
  }
  for (int k = 0; k < kSlots; ++k) {
    std::memcpy(acc[k], &sums[k][0], sizeof sums[k][0]);
    std::memcpy(acc[k] + 8, &sums[k][1], sizeof sums[k][1]);
  }
}

SR_MULTIVERSION_WIDE
void add_family(int slots, const double* x, const double* y, int32_t steps,
                double (*acc)[kLanesPerFamily]) {
  switch (slots) {
    case 1:
      add_family_steps<1>(x, y, steps, acc);
      break;
    case 2:
      add_family_steps<2>(x, y, steps, acc);
      break;
    case 3:
      add_family_steps<3>(x, y, steps, acc);
      break;
    case 4:
      add_family_steps<4>(x, y, steps, acc);
      break;
    default:
      break;
  }
}

// Adds x[s] * y[s] for s in [from, to), in order, to each of 16 states
// (the sums of one lane, which add the same products).
SR_MULTIVERSION_WIDE
void add_to_states(double (&states)[kLanesPerFamily], const double* x, const double* y,
                   int64_t from, int64_t to) {
  Lanes8 low;
  Lanes8 high;
  std::memcpy(&low, states, sizeof low);
  std::memcpy(&high, states + 8, sizeof high);
  for (int64_t s = from; s < to; ++s) {
    // Order matters: the product is rounded (it is exact) before it is added.
    const double product = x[s] * y[s];
    low = low + product;
    high = high + product;
  }
  std::memcpy(states, &low, sizeof low);
  std::memcpy(states + 8, &high, sizeof high);
}

// Sum of v[k]^2, exactly: the values are integers and count is small enough
// that every partial sum stays below 2^53 (count <= 2^22).
int64_t sum_of_squares(const double* v, int32_t count) {
  double lane[8] = {};
  int32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    for (int i = 0; i < 8; ++i) {
      const double square = v[k + i] * v[k + i];
      lane[i] += square;
    }
  }
  double total = 0.0;
  for (; k < count; ++k) total += v[k] * v[k];
  for (int i = 0; i < 8; ++i) total += lane[i];
  return static_cast<int64_t>(total);
}

// Notes what the samples show: their bits, and whether the channels are the
// same or opposite (see PieceSums).
void note_samples(PieceSums& sums, const double* lead, const double* follow, int32_t count) {
  uint32_t lead_bits = 0;
  uint32_t follow_bits = 0;
  bool same = true;
  bool opposite = true;
  for (int32_t k = 0; k < count; ++k) {
    const auto l = static_cast<int32_t>(lead[k]);
    const auto f = static_cast<int32_t>(follow[k]);
    lead_bits |= static_cast<uint32_t>(l);
    follow_bits |= static_cast<uint32_t>(f);
    same = same && l == f;
    opposite = opposite && l == -f;
  }
  sums.bits_set[0] |= lead_bits;
  sums.bits_set[1] |= follow_bits;
  sums.same = sums.same && same;
  sums.opposite = sums.opposite && opposite;
}

int trailing_zeros(uint32_t bits) {
  if (bits == 0) return 32;
  int zeros = 0;
  for (; (bits & 1u) == 0; bits >>= 1) ++zeros;
  return zeros;
}

// Whether no product of the lane over the piece can be at a tie at the level
// (see (4) in the header).
bool tie_free(const PieceSums& sums, int lane, int level) {
  const int family = family_of(lane);
  const int lead_zeros = trailing_zeros(sums.bits_set[0]);
  const int follow_zeros = trailing_zeros(sums.bits_set[1]);
  const int x_zeros = family == 0 || family == 2 ? lead_zeros : follow_zeros;
  const int y_zeros = family == 0 || family == 3 ? lead_zeros : follow_zeros;
  if (level <= x_zeros + y_zeros) return true;
  const bool squares =
      d_of(lane) == 0 && (family == 0 || family == 1 || sums.same || sums.opposite);
  return squares && level % 2 == 0;
}

int lane_position(int lane) { return kLanesPerFamily - 1 - d_of(lane); }

int chain_level(const PieceSums& sums, int lane, int slot) { return sums.plan.lowest[lane] + slot; }

// A chain's increment since the piece's start, as an exact integer.
int64_t chain_delta(const PieceSums& sums, int lane, int slot) {
  const int family = family_of(lane);
  const int p = lane_position(lane);
  const double base = base_of(chain_level(sums, lane, slot));
  return static_cast<int64_t>(sums.acc[family][slot][p] - base) + sums.offset[family][slot][p];
}

// Looks for the first tie of every chain still looking, over positions
// [first + from, first + to) of the block, before these are added.
void scan_for_ties(PieceSums& sums, int64_t first, int32_t from, int32_t to, const double* lead,
                   const double* follow) {
  const int64_t limit = sums.plan.begin + kTieScanLimit;
  for (int lane = 0; lane < kLanes; ++lane) {
    for (int slot = 0; slot < sums.plan.slots[lane]; ++slot) {
      ChainTie& tie = sums.ties[static_cast<std::size_t>(sums.chain_of[lane] + slot)];
      const int level = chain_level(sums, lane, slot);
      if (tie.state != ChainTie::kSearching || level == 0) continue;
      const int family = family_of(lane);
      const int d = d_of(lane);
      const double* x = lane_x(family, lead, follow);
      const double* y = lane_y(family, lead, follow);
      const double base = base_of(level);
      const int64_t offset = sums.offset[family][slot][lane_position(lane)];
      double chain = sums.acc[family][slot][lane_position(lane)];
      const int64_t half = int64_t{1} << (level - 1);
      // Past the limit the search gives up, unless the piece ends there:
      // then it has none.
      const auto last = static_cast<int32_t>(std::min<int64_t>(to, limit - first));
      if (last < to || (first + to == limit && limit < sums.plan.end)) {
        tie.state = ChainTie::kGaveUp;
      }
      for (int32_t k = from; k < last; ++k) {
        const double product = x[k] * y[k - d];
        const double after = chain + product;
        if (low_bits(static_cast<int64_t>(product), level) == half) {
          tie.state = ChainTie::kFound;
          tie.at = first + k;
          tie.before = static_cast<int64_t>(chain - base) + offset;
          tie.after = static_cast<int64_t>(after - base) + offset;
          tie.product = product;
          break;
        }
        chain = after;
      }
    }
  }
}

// Keeps every chain's increment at a checkpoint (or a stop) in out[chain].
void keep_deltas(const PieceSums& sums, int64_t* out, std::size_t stride) {
  for (int lane = 0; lane < kLanes; ++lane) {
    for (int slot = 0; slot < sums.plan.slots[lane]; ++slot) {
      out[static_cast<std::size_t>(sums.chain_of[lane] + slot) * stride] =
          chain_delta(sums, lane, slot);
    }
  }
}

// Moves every chain back towards its start by a multiple of 2^40, kept in
// its offset.
void recentre(PieceSums& sums) {
  for (int family = 0; family < kLaneFamilies; ++family) {
    for (int slot = 0; slot < kMaxLaneSlots; ++slot) {
      for (int p = 0; p < kLanesPerFamily; ++p) {
        const int lane = family * kLanesPerFamily + kLanesPerFamily - 1 - p;
        const int level = slot < sums.plan.slots[lane] ? chain_level(sums, lane, slot) : 0;
        const double base = base_of(level);
        double& chain = sums.acc[family][slot][p];
        const double shift = std::trunc((chain - base) / kRecentre) * kRecentre;
        chain -= shift;
        sums.offset[family][slot][p] += static_cast<int64_t>(shift);
      }
    }
  }
}

int max_slots(const PiecePlan& plan, int family) {
  int most = 0;
  for (int d = 0; d < kLanesPerFamily; ++d) {
    most = std::max<int>(most, plan.slots[family * kLanesPerFamily + d]);
  }
  return most;
}

}  // namespace

void start_plan(PiecePlan& plan, int64_t begin, int64_t end, int64_t segment_frames, int32_t n) {
  common::check(begin < end && segment_frames > 0 && segment_frames <= kMaxSegmentFrames);
  plan = PiecePlan{};
  plan.begin = begin;
  plan.end = end;
  plan.segment_frames = segment_frames;
  // Where sums start (30 - m) and end (n - 1 - m) between checkpoints.
  for (int m = 0; m <= kHistory; ++m) {
    for (const int64_t at : {int64_t{kFirstTrainingIndex} - m, int64_t{n} - 1 - m}) {
      if (at > begin && at < end) plan.stops.push_back(at);
    }
  }
  std::sort(plan.stops.begin(), plan.stops.end());
  plan.stops.erase(std::unique(plan.stops.begin(), plan.stops.end()), plan.stops.end());
}

void widen_plan(PiecePlan& plan, const TrainingAccumulator& acc, const LaggedSums& since_start) {
  const QuadraticTable& table = quadratics();
  for (int i = 0; i < table.count; ++i) {
    const Quadratic& e = table.items[i];
    const double value =
        state_of(acc, e.a, e.b) + static_cast<double>(lagged_sum_of(since_start, e.a, e.b));
    if (!plan.seen[e.lane]) {
      plan.seen[e.lane] = true;
      plan.low[e.lane] = plan.high[e.lane] = value;
    }
    plan.low[e.lane] = std::min(plan.low[e.lane], value);
    plan.high[e.lane] = std::max(plan.high[e.lane], value);
  }
}

void finish_plan(PiecePlan& plan) {
  for (int lane = 0; lane < kLanes; ++lane) {
    plan.lowest[lane] = 0;
    plan.slots[lane] = 0;
    if (!plan.seen[lane]) continue;
    const double low = plan.low[lane] - kPlanMargin;
    const double high = plan.high[lane] + kPlanMargin;
    int bottom;
    int top;
    if (low <= 0.0 && high >= 0.0) {
      bottom = 0;
      top = std::max(level_of_double(low), level_of_double(high));
    } else {
      bottom = level_of_double(std::min(std::fabs(low), std::fabs(high)));
      top = level_of_double(std::max(std::fabs(low), std::fabs(high)));
    }
    plan.lowest[lane] = static_cast<int8_t>(bottom);
    plan.slots[lane] = static_cast<int8_t>(std::min(top - bottom + 1, kMaxLaneSlots));
  }
}

void start_piece(PieceSums& sums, const PiecePlan& plan) {
  sums = PieceSums{};
  sums.plan = plan;
  sums.segments =
      static_cast<int>((plan.end - plan.begin + plan.segment_frames - 1) / plan.segment_frames);
  for (int lane = 0; lane < kLanes; ++lane) {
    sums.chain_of[lane] = sums.chains;
    sums.chains += plan.slots[lane];
  }
  const auto chains = static_cast<std::size_t>(sums.chains);
  sums.deltas.assign(chains * static_cast<std::size_t>(sums.segments + 1), 0);
  sums.stop_deltas.assign(chains * plan.stops.size(), 0);
  sums.ties.assign(chains, ChainTie{});
  sums.squares.assign(static_cast<std::size_t>(sums.segments) * 2, 0);
  for (int family = 0; family < kLaneFamilies; ++family) {
    for (int slot = 0; slot < kMaxLaneSlots; ++slot) {
      for (int p = 0; p < kLanesPerFamily; ++p) {
        const int lane = family * kLanesPerFamily + kLanesPerFamily - 1 - p;
        const int level = slot < plan.slots[lane] ? chain_level(sums, lane, slot) : 0;
        sums.acc[family][slot][p] = base_of(level);
      }
    }
  }
  sums.next = plan.begin;
}

void add_piece_block(PieceSums& sums, int64_t first, int32_t count, const double* lead,
                     const double* follow) {
  const PiecePlan& plan = sums.plan;
  common::check(first == sums.next && count >= 0 && first + count <= plan.end);
  int32_t k = 0;
  while (k < count) {
    const int64_t at = first + k;
    const int64_t segment = (at - plan.begin) / plan.segment_frames;
    const int64_t segment_end =
        std::min(plan.end, plan.begin + (segment + 1) * plan.segment_frames);
    int64_t until = std::min(first + count, segment_end);
    if (sums.next_stop < plan.stops.size()) until = std::min(until, plan.stops[sums.next_stop]);
    const auto steps = static_cast<int32_t>(until - at);
    if (at < plan.begin + kTieScanLimit) scan_for_ties(sums, first, k, k + steps, lead, follow);
    for (int family = 0; family < kLaneFamilies; ++family) {
      const int slots = max_slots(plan, family);
      if (slots == 0) continue;
      add_family(slots, lane_x(family, lead, follow) + k, lane_y(family, lead, follow) + k, steps,
                 sums.acc[family]);
    }
    sums.segment_squares[0] += sum_of_squares(lead + k, steps);
    sums.segment_squares[1] += sum_of_squares(follow + k, steps);
    note_samples(sums, lead + k - 15, follow + k - 15, steps + 15);
    k += steps;
    sums.next = until;
    if (sums.next_stop < plan.stops.size() && until == plan.stops[sums.next_stop]) {
      keep_deltas(sums, sums.stop_deltas.data() + sums.next_stop, plan.stops.size());
      ++sums.next_stop;
    }
    if (until == segment_end) {
      const auto checkpoint = static_cast<std::size_t>(segment + 1);
      keep_deltas(sums, sums.deltas.data() + checkpoint,
                  static_cast<std::size_t>(sums.segments + 1));
      sums.squares[static_cast<std::size_t>(segment) * 2] = sums.segment_squares[0];
      sums.squares[static_cast<std::size_t>(segment) * 2 + 1] = sums.segment_squares[1];
      sums.segment_squares[0] = sums.segment_squares[1] = 0;
      recentre(sums);
    }
  }
}

namespace {

// A sum being carried through one piece.
struct Carry {
  int element = 0;  // in quadratics()
  double x = 0.0;   // the exact state at position pos (when not translated)
  int64_t pos = 0;  // where x holds
  int64_t end = 0;  // the position after its last product (n - 1 - m)
  bool translated = false;
  int slot = 0;
  int level = 0;
  int64_t offset = 0;  // while translated: the state at t is offset + delta(t)
  bool tie_pending = false;
  int64_t tie_at = 0;
  int64_t offset_after_tie = 0;
};

class PieceCarrier {
 public:
  PieceCarrier(const PieceSums& sums, const ReadFrames& read, CarryCounts& counts)
      : sums_(sums), read_(read), counts_(counts) {}

  // Carries the sums through the piece; false when a reading failed.
  bool carry(std::vector<Carry>& carries) {
    const PiecePlan& plan = sums_.plan;
    active_.clear();
    for (std::size_t i = 0; i < carries.size(); ++i) {
      Carry& c = carries[i];
      if (c.pos >= c.end || c.pos >= plan.end) continue;
      common::check(c.pos >= plan.begin);
      if (enter(c) && whole_piece(c)) {
        ++counts_.whole_pieces;
        continue;
      }
      active_.push_back(i);
    }
    for (int segment = 0; segment < sums_.segments && !active_.empty(); ++segment) {
      const int64_t segment_begin = plan.begin + segment * plan.segment_frames;
      const int64_t segment_end = std::min(plan.end, segment_begin + plan.segment_frames);
      by_product_.clear();
      for (const std::size_t i : active_) {
        Carry& c = carries[i];
        if (c.pos >= c.end || c.pos >= segment_end) continue;
        if (c.translated && !through_segment(c, segment, segment_end)) {
          c.x = static_cast<double>(c.offset + delta_at(c, c.pos));
          c.translated = false;
        }
        if (!c.translated) by_product_.push_back(i);
      }
      if (!by_product_.empty()) {
        counts_.by_product += static_cast<int64_t>(by_product_.size());
        if (!by_products(carries, segment_begin, segment_end)) return false;
        for (const std::size_t i : by_product_) {
          Carry& c = carries[i];
          if (c.pos == segment_end && segment_end < plan.end) resync(c, segment + 1);
        }
      }
    }
    for (const std::size_t i : active_) {
      Carry& c = carries[i];
      if (c.translated) finish(c, std::min(c.end, plan.end));
    }
    return true;
  }

 private:
  int chain(const Carry& c) const {
    return sums_.chain_of[quadratics().items[c.element].lane] + c.slot;
  }

  // The chain's increment at a checkpoint or a stop.
  int64_t delta_at(const Carry& c, int64_t at) const {
    const PiecePlan& plan = sums_.plan;
    const auto chain_index = static_cast<std::size_t>(chain(c));
    if (at == plan.begin) return 0;
    if ((at - plan.begin) % plan.segment_frames == 0 || at == plan.end) {
      const int64_t k = at == plan.end ? sums_.segments : (at - plan.begin) / plan.segment_frames;
      return sums_.deltas[chain_index * static_cast<std::size_t>(sums_.segments + 1) +
                          static_cast<std::size_t>(k)];
    }
    const auto stop = std::lower_bound(plan.stops.begin(), plan.stops.end(), at);
    common::check(stop != plan.stops.end() && *stop == at);
    return sums_.stop_deltas[chain_index * plan.stops.size() +
                             static_cast<std::size_t>(stop - plan.stops.begin())];
  }

  // Picks the chain for the state x at pos; false when none serves it.
  bool pick(Carry& c, int64_t state) {
    const Quadratic& e = quadratics().items[c.element];
    const int level = level_of(state);
    const int slot = level - sums_.plan.lowest[e.lane];
    if (slot < 0 || slot >= sums_.plan.slots[e.lane]) return false;
    c.slot = slot;
    c.level = level;
    return true;
  }

  // Starts carrying c from its position (the piece's start, or a stop where
  // the sum starts at level 0).
  bool enter(Carry& c) {
    c.translated = false;
    c.tie_pending = false;
    const auto state = static_cast<int64_t>(c.x);
    if (!pick(c, state)) return false;
    if (c.level == 0) {
      c.offset = state - delta_at(c, c.pos);
    } else {
      if (c.pos != sums_.plan.begin) return false;
      const int bits = c.level + 1;
      c.offset = state;
      if (low_bits(state, bits) != 0) {
        const ChainTie& tie = sums_.ties[static_cast<std::size_t>(chain(c))];
        const bool none = tie.state == ChainTie::kSearching ||
                          tie_free(sums_, quadratics().items[c.element].lane, c.level);
        if (tie.state == ChainTie::kFound) {
          // Up to the tie the sum is the chain translated by state; the tie
          // rounds it to an even multiple, as it does the chain.
          const double before = static_cast<double>(state + tie.before);
          const double rounded = before + tie.product;
          const int64_t after = static_cast<int64_t>(rounded) - tie.after;
          if (low_bits(after, bits) != 0) return false;
          c.tie_pending = true;
          c.tie_at = tie.at;
          c.offset_after_tie = after;
          ++counts_.at_tie;
        } else if (none) {
          // No tie in the whole piece: every step translates by any multiple.
          ++counts_.without_tie;
        } else {
          return false;  // a tie may come after the search gave up
        }
      }
    }
    c.translated = true;
    return true;
  }

  // The bound on how far a sum moves within segment k, from its sums of
  // squares (see the header), with room for the tie's change of offset.
  int64_t reach(const Carry& c, int k) const {
    const auto index = static_cast<std::size_t>(k) * 2;
    return std::max(sums_.squares[index], sums_.squares[index + 1]) + (int64_t{1} << 34) +
           (int64_t{2} << c.level);
  }

  // Whether every step of the piece from c.pos on stays at the chain's
  // level; if so, c ends the piece (or its sum) there.
  bool whole_piece(Carry& c) {
    const PiecePlan& plan = sums_.plan;
    const int64_t end = std::min(c.end, plan.end);
    int64_t low = INT64_MAX;
    int64_t high = INT64_MIN;
    int64_t widest = 0;
    const int first_segment = static_cast<int>((c.pos - plan.begin) / plan.segment_frames);
    for (int k = first_segment; k < sums_.segments; ++k) {
      const int64_t at = std::max(c.pos, plan.begin + k * plan.segment_frames);
      if (at >= end) break;
      const int64_t delta = delta_at(c, at);
      low = std::min(low, delta);
      high = std::max(high, delta);
      widest = std::max(widest, reach(c, k));
    }
    const int64_t offset_low = c.tie_pending ? std::min(c.offset, c.offset_after_tie) : c.offset;
    const int64_t offset_high = c.tie_pending ? std::max(c.offset, c.offset_after_tie) : c.offset;
    if (!within_level(offset_low + low - widest, offset_high + high + widest, c.level)) {
      return false;
    }
    finish(c, end);
    return true;
  }

  // Whether the sum stays at its chain's level through segment k; if so it
  // moves on to the segment's end (or its own).
  bool through_segment(Carry& c, int k, int64_t segment_end) {
    const int64_t value = c.offset + delta_at(c, c.pos);
    const int64_t widest = reach(c, k);
    const bool tie_here = c.tie_pending && c.tie_at < std::min(c.end, segment_end);
    const int64_t spread = tie_here ? std::abs(c.offset_after_tie - c.offset) : 0;
    if (!within_level(value - widest - spread, value + widest + spread, c.level)) return false;
    ++counts_.by_segment;
    if (tie_here) {
      c.offset = c.offset_after_tie;
      c.tie_pending = false;
    }
    c.pos = std::min(c.end, segment_end);
    return true;
  }

  // The translated sum's state where it leaves the piece (or ends).
  void finish(Carry& c, int64_t end) {
    if (c.tie_pending && c.tie_at < end) {
      c.offset = c.offset_after_tie;
      c.tie_pending = false;
    }
    c.x = static_cast<double>(c.offset + delta_at(c, end));
    c.pos = end;
    c.translated = false;
  }

  // After a segment carried one product at a time: translation resumes where
  // the sum is again congruent to its level's chain modulo 2u.
  void resync(Carry& c, int checkpoint) {
    const auto state = static_cast<int64_t>(c.x);
    if (!pick(c, state)) return;
    const int64_t at = sums_.plan.begin + checkpoint * sums_.plan.segment_frames;
    const int64_t offset = state - delta_at(c, at);
    if (c.level > 0 && low_bits(offset, c.level + 1) != 0) return;
    c.offset = offset;
    c.tie_pending = false;
    c.translated = true;
  }

  // Carries the sums in by_product_ through [begin, end), each from its
  // position to the segment's end or its own, one product at a time. The
  // sums of one lane add the same products: they go side by side.
  bool by_products(std::vector<Carry>& carries, int64_t begin, int64_t end) {
    std::stable_sort(by_product_.begin(), by_product_.end(), [&](std::size_t i, std::size_t j) {
      return quadratics().items[carries[i].element].lane <
             quadratics().items[carries[j].element].lane;
    });
    return read_(begin, end,
                 [&](int64_t first, int32_t count, const double* lead, const double* follow) {
                   for (std::size_t g = 0; g < by_product_.size();) {
                     const int lane = quadratics().items[carries[by_product_[g]].element].lane;
                     std::size_t g_end = g;
                     while (g_end < by_product_.size() &&
                            quadratics().items[carries[by_product_[g_end]].element].lane == lane) {
                       ++g_end;
                     }
                     carry_lane(carries, g, g_end, lane, first, count, end, lead, follow);
                     g = g_end;
                   }
                 });
  }

  // One lane's sums in by_product_[g, g_end) through the block.
  void carry_lane(std::vector<Carry>& carries, std::size_t g, std::size_t g_end, int lane,
                  int64_t first, int32_t count, int64_t end, const double* lead,
                  const double* follow) {
    const int family = family_of(lane);
    const int d = d_of(lane);
    const double* x = lane_x(family, lead, follow);
    const double* y = lane_y(family, lead, follow) - d;
    const int64_t block_end = std::min(end, first + count);
    // The positions all of them add, and before and after those, each its own.
    int64_t common_from = first;
    int64_t common_to = block_end;
    for (std::size_t k = g; k < g_end; ++k) {
      const Carry& c = carries[by_product_[k]];
      common_from = std::max(common_from, c.pos);
      common_to = std::min(common_to, c.end);
    }
    common_from = std::min(common_from, block_end);
    common_to = std::max(common_to, common_from);
    const auto alone = [&](Carry& c, int64_t from, int64_t to) {
      double state = c.x;
      for (int64_t s = from - first; s < to - first; ++s) {
        // Order matters: the product is rounded (it is exact) before it is added.
        const double product = x[s] * y[s];
        state += product;
      }
      c.x = state;
    };
    for (std::size_t k = g; k < g_end; ++k) {
      Carry& c = carries[by_product_[k]];
      alone(c, std::max(c.pos, first), std::min(common_from, c.end));
    }
    for (std::size_t k = g; k < g_end; k += kLanesPerFamily) {
      const std::size_t group = std::min<std::size_t>(g_end - k, kLanesPerFamily);
      double states[kLanesPerFamily] = {};
      for (std::size_t j = 0; j < group; ++j) states[j] = carries[by_product_[k + j]].x;
      add_to_states(states, x, y, common_from - first, common_to - first);
      for (std::size_t j = 0; j < group; ++j) carries[by_product_[k + j]].x = states[j];
    }
    for (std::size_t k = g; k < g_end; ++k) {
      Carry& c = carries[by_product_[k]];
      alone(c, std::max({c.pos, first, common_to}), std::min(c.end, block_end));
      c.pos = std::max(c.pos, std::min(c.end, block_end));
    }
  }

  const PieceSums& sums_;
  const ReadFrames& read_;
  CarryCounts& counts_;
  std::vector<std::size_t> active_;
  std::vector<std::size_t> by_product_;
};

}  // namespace

void add_exact_rest(TrainingAccumulator& acc, const LaggedSums& rest) {
  for (int a = 0; a < kFollowUnknowns; ++a) {
    for (int b = a; b <= kFollowUnknowns; ++b) {
      if (a == 24 || b == 24) state_of(acc, a, b) += static_cast<double>(lagged_sum_of(rest, a, b));
    }
  }
}

bool carry_through_pieces(TrainingAccumulator& acc, int64_t from,
                          const std::vector<PieceSums>& pieces,
                          const double (&history)[2 * kBlockHistory], const ReadFrames& read,
                          int part, int parts, CarryCounts* counts) {
  common::check(acc.row_by_row && parts >= 1 && part >= 0 && part < parts);
  const int64_t n = acc.frames;
  const QuadraticTable& table = quadratics();
  // This part's lanes: runs of lanes with about equal numbers of sums.
  int first_lane = kLanes;
  int end_lane = kLanes;
  {
    int per_lane[kLanes] = {};
    for (int i = 0; i < table.count; ++i) ++per_lane[table.items[i].lane];
    int seen = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
      const int share = seen * parts / table.count;  // the part this lane's first sum falls in
      if (share == part && first_lane == kLanes) first_lane = lane;
      if (share > part && end_lane == kLanes) end_lane = lane;
      seen += per_lane[lane];
    }
  }
  std::vector<Carry> carries;
  for (int i = 0; i < table.count; ++i) {
    const Quadratic& e = table.items[i];
    if (e.lane < first_lane || e.lane >= end_lane) continue;
    Carry c;
    c.element = i;
    c.end = n - 1 - e.m;
    // The state after rows [30, from) is the sum's state at position
    // from - m; its rows [from, from + m) come first, one at a time.
    double state = state_of(acc, e.a, e.b);
    const int family = family_of(e.lane);
    const int d = d_of(e.lane);
    const double* x = lane_x(family, history, history + kBlockHistory);
    const double* y = lane_y(family, history, history + kBlockHistory);
    const int64_t first = std::max<int64_t>(kFirstTrainingIndex - e.m, from - e.m);
    for (int64_t s = first; s < std::min(from, c.end); ++s) {
      const auto k = static_cast<int32_t>(s - (from - kBlockHistory));
      const double product = x[k] * y[k - d];
      state += product;
    }
    c.x = state;
    c.pos = std::max<int64_t>(from, kFirstTrainingIndex - e.m);
    carries.push_back(c);
  }
  CarryCounts own;
  CarryCounts& tally = counts != nullptr ? *counts : own;
  int64_t position = from;
  for (const PieceSums& piece : pieces) {
    common::check(piece.plan.begin == position && piece.next == piece.plan.end);
    position = piece.plan.end;
    PieceCarrier carrier(piece, read, tally);
    if (!carrier.carry(carries)) return false;
  }
  for (const Carry& c : carries) {
    common::check(c.pos >= c.end || c.end <= from);
    const Quadratic& e = table.items[c.element];
    state_of(acc, e.a, e.b) = c.x;
  }
  return true;
}

}  // namespace predict
