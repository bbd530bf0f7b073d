// lane_sums_test.cpp - the row-by-row training sums shared out over pieces, against the
// straightforward serial sums, bit for bit, from start values on and around every power of two.
#include "lib/predict/lane_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "lib/input/recording.h"
#include "lib/measure/measure.h"
#include "lib/predict/training_sums.h"
#include "reference/reference.h"
#include "tests/testing/bits.h"

namespace {

using predict::kFollowUnknowns;
using testing_support::bits_of;

struct Channels {
  std::vector<int32_t> lead, follow;
  int32_t n() const { return static_cast<int32_t>(lead.size()); }
};

enum class Signal {
  kLoud,           // full-scale noise: ties at every level
  kCorrelated,     // the follow channel near the lead: the cross sums climb
  kOpposed,        // the follow channel the lead's negative: the cross sums fall
  kCoarse,         // multiples of 64: products of 4096, no ties below 2^13
  kOneSilent,      // the follow channel silent: its sums stay 0
  kSame,           // both channels the same: lead * follow at d = 0 are squares
  kSameThenApart,  // the same for 66000 frames, then apart: ties at d = 0 come late
  kBursts,         // 512 frames at full scale, 512 quiet ones (+-16), in turn
  kLateTies,       // coarse for 66000 frames, then loud: no tie where a piece's first is looked for
};

Channels make_signal(Signal signal, int32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> full(-32768, 32767);
  std::uniform_int_distribution<int32_t> small(-300, 300);
  std::uniform_int_distribution<int32_t> coarse(-511, 511);
  Channels c;
  for (int32_t t = 0; t < n; ++t) {
    int32_t lead = full(random);
    int32_t follow = full(random);
    switch (signal) {
      case Signal::kLoud:
        break;
      case Signal::kCorrelated:
        follow = std::clamp(lead + small(random), -32768, 32767);
        break;
      case Signal::kOpposed:
        follow = std::clamp(-lead + small(random), -32768, 32767);
        break;
      case Signal::kCoarse:
        lead = coarse(random) * 64;
        follow = coarse(random) * 64;
        break;
      case Signal::kOneSilent:
        follow = 0;
        break;
      case Signal::kSame:
        follow = lead;
        break;
      case Signal::kSameThenApart:
        if (t < 66000) follow = lead;
        break;
      case Signal::kLateTies:
        if (t < 66000) {
          lead = coarse(random) * 64;
          follow = coarse(random) * 64;
        }
        break;
      case Signal::kBursts:
        if ((t / 512) % 2 == 1) {  // +-16: every product at a tie at level 9 (+-256 mod 512)
          lead = lead < 0 ? -16 : 16;
          follow = follow < 0 ? -16 : 16;
        }
        break;
    }
    c.lead.push_back(lead);
    c.follow.push_back(follow);
  }
  return c;
}

// Where a sum starts: on, just inside and just outside the powers of two
// between the levels, and in the middle of a level, with odd and even
// multiples of the level's step, of either sign.
double start_value(std::mt19937& random) {
  std::uniform_int_distribution<int> level_of(0, 8);  // sums stay below 2^62
  std::uniform_int_distribution<int> where(0, 5);
  std::uniform_int_distribution<int64_t> steps(-40, 40);
  const int level = level_of(random);
  const double step = std::ldexp(1.0, level);
  double value = 0.0;
  switch (where(random)) {
    case 0:  // at the top of the level, in units of its step
      value = std::ldexp(1.0, 53 + level) + static_cast<double>(steps(random)) * step;
      break;
    case 1:  // at the bottom
      value = std::ldexp(1.0, 52 + level) + static_cast<double>(steps(random)) * step;
      break;
    case 2:  // in the middle
      value = std::ldexp(3.0, 51 + level) + static_cast<double>(steps(random)) * step;
      break;
    case 3:  // a little below the top, where a climbing sum crosses in a piece
      value = std::ldexp(1.0, 53 + level) - std::ldexp(1.0, 40) +
              static_cast<double>(steps(random)) * step;
      break;
    case 4:  // exactly a power of two
      value = std::ldexp(1.0, 53 + level);
      break;
    default:  // small
      value = static_cast<double>(steps(random));
      break;
  }
  // A double at its level (the sums' states always are).
  value = std::nearbyint(value);
  return std::bernoulli_distribution(0.3)(random) ? -value : value;
}

// The states after the rows before `from`: start values for every sum of two
// samples, 0 for the sums with the constant (which are exact from 0).
template <typename Start>
predict::TrainingAccumulator start_states(int32_t n, int64_t from, uint32_t seed, Start&& start) {
  predict::TrainingAccumulator acc;
  predict::start_training(acc, n);
  predict::resume_training(acc, from, predict::LaggedSums{}, 0, 0);
  predict::start_row_by_row(acc);
  std::mt19937 random(seed);
  for (int a = 0; a < kFollowUnknowns; ++a) {
    for (int b = a; b <= kFollowUnknowns; ++b) {
      const bool with_one = a == 24 || b == 24;
      double& state = b == kFollowUnknowns ? acc.vector[a] : acc.matrix[a][b];
      state = with_one ? 0.0 : start(random);
    }
  }
  return acc;
}

// The straightforward sums from the same states: the rows [from, n-1) added
// one product at a time to every element of both systems.
predict::NormalEquations serial_sums(const predict::TrainingAccumulator& start, const Channels& ch,
                                     int64_t from) {
  predict::NormalEquations eq{};
  for (int a = 0; a < kFollowUnknowns; ++a) {
    for (int b = 0; b < kFollowUnknowns; ++b) {
      eq.follow_matrix[a][b] = a <= b ? start.matrix[a][b] : start.matrix[b][a];
    }
    eq.follow_vector[a] = start.vector[a];
  }
  for (int a = 0; a < predict::kLeadUnknowns; ++a) {
    for (int b = 0; b < predict::kLeadUnknowns; ++b) eq.lead_matrix[a][b] = eq.follow_matrix[a][b];
    eq.lead_vector[a] = eq.follow_matrix[a][predict::kLeadUnknowns];
  }
  const auto first_row = static_cast<int32_t>(std::max<int64_t>(from, 30));  // rows start at 30
  reference::accumulate_rows(eq, ch.lead.data(), ch.follow.data(), first_row, ch.n() - 1);
  return eq;
}

// How the rows are cut: the pieces' lengths (the last takes the rest), the
// segments', the blocks the pieces are given in, and the threads' parts.
struct Layout {
  int64_t from;
  std::vector<int64_t> pieces;
  int64_t segment;
  int32_t block;
  int parts;
};

// The sums through the pieces, as the training pass forms them.
predict::NormalEquations piece_sums(predict::TrainingAccumulator acc, const Channels& ch,
                                    const Layout& layout, predict::CarryCounts& counts) {
  const int32_t n = ch.n();
  constexpr int kBack = predict::kBlockHistory;
  std::vector<double> lead(static_cast<std::size_t>(n + kBack), 0.0), follow(lead.size(), 0.0);
  for (int32_t t = 0; t < n; ++t) {
    lead[static_cast<std::size_t>(t + kBack)] = ch.lead[static_cast<std::size_t>(t)];
    follow[static_cast<std::size_t>(t + kBack)] = ch.follow[static_cast<std::size_t>(t)];
  }
  const double* l = lead.data() + kBack;
  const double* f = follow.data() + kBack;
  const auto in_blocks = [&](int64_t begin, int64_t end, const predict::BlockReader& take) {
    for (int64_t first = begin; first < end; first += layout.block) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(layout.block, end - first));
      take(first, count, l + first, f + first);
    }
    return true;
  };
  std::vector<predict::PieceSums> pieces;
  predict::LaggedSums rest{};
  int64_t squares[2] = {0, 0};
  std::size_t next_length = 0;
  for (int64_t begin = layout.from; begin < n - 1;) {
    const int64_t length =
        next_length < layout.pieces.size() ? layout.pieces[next_length++] : int64_t{n};
    const int64_t end = std::min<int64_t>(begin + length, n - 1);
    predict::PiecePlan plan;
    predict::start_plan(plan, begin, end, layout.segment, n);
    predict::widen_plan(plan, acc, rest);
    predict::train_block_exact(rest, squares[0], squares[1], n, begin,
                               static_cast<int32_t>(end - begin), l + begin, f + begin);
    predict::widen_plan(plan, acc, rest);
    predict::finish_plan(plan);
    pieces.emplace_back();
    predict::start_piece(pieces.back(), plan);
    in_blocks(begin, end, [&](int64_t first, int32_t count, const double* x, const double* y) {
      predict::add_piece_block(pieces.back(), first, count, x, y);
    });
    begin = end;
  }
  // The last row, n - 2, is in the last piece; the frame after it is not a row.
  double history[2 * kBack] = {};
  for (int k = 1; k <= kBack; ++k) {
    history[kBack - k] = l[layout.from - k];
    history[2 * kBack - k] = f[layout.from - k];
  }
  predict::add_exact_rest(acc, rest);
  for (int part = 0; part < layout.parts; ++part) {
    EXPECT_TRUE(predict::carry_through_pieces(acc, layout.from, pieces, history, in_blocks, part,
                                              layout.parts, &counts));
  }
  predict::NormalEquations eq{};
  predict::finish_training(acc, eq);
  return eq;
}

void expect_same_sums(const predict::NormalEquations& got, const predict::NormalEquations& want) {
  for (int a = 0; a < kFollowUnknowns; ++a) {
    for (int b = 0; b < kFollowUnknowns; ++b) {
      ASSERT_EQ(bits_of(got.follow_matrix[a][b]), bits_of(want.follow_matrix[a][b]))
          << "follow matrix " << a << "," << b << std::hexfloat << " got "
          << got.follow_matrix[a][b] << " want " << want.follow_matrix[a][b];
    }
    ASSERT_EQ(bits_of(got.follow_vector[a]), bits_of(want.follow_vector[a]))
        << "follow vector " << a << std::hexfloat << " got " << got.follow_vector[a] << " want "
        << want.follow_vector[a];
  }
  for (int a = 0; a < predict::kLeadUnknowns; ++a) {
    for (int b = 0; b < predict::kLeadUnknowns; ++b) {
      ASSERT_EQ(bits_of(got.lead_matrix[a][b]), bits_of(want.lead_matrix[a][b])) << a << "," << b;
    }
    ASSERT_EQ(bits_of(got.lead_vector[a]), bits_of(want.lead_vector[a])) << a;
  }
}

// Every sum starts on or near a power of two, or in the middle of its level,
// odd or even in its level's step, and is carried through pieces cut every
// way: it must end where adding its products one at a time ends.
TEST(LaneSums, MatchTheSerialSumsFromStartsAroundEveryPowerOfTwo) {
  struct Case {
    Signal signal;
    int32_t n;
    Layout layout;
  };
  const Case kCases[] = {
      // Pieces of one segment and of many, blocks smaller and larger than segments.
      {Signal::kLoud, 6000, {31, {1000, 2500}, 512, 700, 1}},
      {Signal::kLoud, 6000, {1000, {64, 1, 4000}, 64, 8192, 3}},
      {Signal::kCorrelated, 5000, {200, {2000}, 256, 100, 2}},
      {Signal::kOpposed, 5000, {200, {1700, 1700}, 128, 1000, 1}},
      {Signal::kOneSilent, 4000, {2000, {}, 100, 33, 2}},
      // The rows start before the first training row: sums start at stops.
      {Signal::kLoud, 3000, {0, {10, 15, 1000}, 64, 7, 1}},
      // Pieces without ties, and ones longer than the search for a tie: ties
      // too rare to be found (squares at even levels, the coarse samples'
      // products), ties that come late.
      {Signal::kCoarse, 6000, {50, {3000}, 512, 512, 2}},
      {Signal::kCoarse, 70000, {40, {}, 4096, 8192, 1}},
      {Signal::kLoud, 70000, {40, {}, 4096, 8192, 1}},
      {Signal::kSame, 70000, {40, {}, 8192, 8192, 1}},
      {Signal::kSameThenApart, 70000, {40, {}, 8192, 8192, 1}},
      {Signal::kLateTies, 70000, {40, {}, 4096, 8192, 2}},
      // The last piece ends among the sums' last rows.
      {Signal::kLoud, 3000, {2990, {3, 2, 1}, 64, 1, 1}},
  };
  uint32_t seed = 1;
  predict::CarryCounts all;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "signal " << static_cast<int>(c.signal) << " n " << c.n
                                    << " from " << c.layout.from);
    const Channels ch = make_signal(c.signal, c.n, seed++);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const predict::TrainingAccumulator start =
          start_states(c.n, c.layout.from, seed++, start_value);
      predict::CarryCounts counts;
      const predict::NormalEquations got = piece_sums(start, ch, c.layout, counts);
      expect_same_sums(got, serial_sums(start, ch, c.layout.from));
      all.whole_pieces += counts.whole_pieces;
      all.by_segment += counts.by_segment;
      all.by_product += counts.by_product;
      all.at_tie += counts.at_tie;
      all.without_tie += counts.without_tie;
    }
  }
  // Every way of carrying a sum was taken.
  EXPECT_GT(all.whole_pieces, 100);
  EXPECT_GT(all.by_segment, 100);
  EXPECT_GT(all.by_product, 100);
  EXPECT_GT(all.at_tie, 100);
  EXPECT_GT(all.without_tie, 10);
}

// A sum that crosses a power of two early in a loud segment gets far enough
// past it that the quiet segment after can be translated, though no tie may
// have come since it crossed (at level 9 one comes in 512 products): it must
// be congruent to its level's chain first, as the quiet segment's products
// are all at a tie.
TEST(LaneSums, MatchTheSerialSumsThatCrossIntoAQuietSegment) {
  const Channels ch = make_signal(Signal::kBursts, 8000, 7);
  const Layout layout{1024, {}, 512, 8192, 1};  // segments loud and quiet in turn
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const auto below_the_top = [](std::mt19937& random) {
      // Up to 2^38 below 2^61: a loud segment of squares climbs some 2^37.
      const auto below = std::uniform_int_distribution<int64_t>(0, int64_t{1} << 30)(random);
      return std::ldexp(1.0, 61) - static_cast<double>(below * 256);
    };
    const predict::TrainingAccumulator start =
        start_states(ch.n(), layout.from, seed, below_the_top);
    predict::CarryCounts counts;
    expect_same_sums(piece_sums(start, ch, layout, counts), serial_sums(start, ch, layout.from));
  }
}

}  // namespace
