// fast_paths_test.cpp - every fast stage against its straightforward form, bit for bit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/common/frame.h"
#include "lib/common/md5.h"
#include "lib/input/in_memory.h"
#include "lib/input/load.h"
#include "lib/measure/measure.h"
#include "lib/predict/predictor.h"
#include "lib/predict/residuals.h"
#include "lib/predict/training_sums.h"
#include "reference/reference.h"
#include "tests/testing/bits.h"
#include "tests/testing/models.h"
#include "tests/testing/recording_file.h"

namespace {

using testing_support::bits_of;
using testing_support::model_from_counts;
using testing_support::uniform_model;

using Samples = std::vector<int32_t>;

struct Channels {
  Samples lead, follow;
  int32_t n() const { return static_cast<int32_t>(lead.size()); }
};

// Uniform noise in [-lead_spread, lead_spread] and [-follow_spread,
// follow_spread], drawn frame by frame.
Channels uniform_noise(uint32_t seed, int32_t n, int32_t lead_spread, int32_t follow_spread) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> lead(-lead_spread, lead_spread);
  std::uniform_int_distribution<int32_t> follow(-follow_spread, follow_spread);
  Channels channels{Samples(static_cast<std::size_t>(n)), Samples(static_cast<std::size_t>(n))};
  for (std::size_t i = 0; i < channels.lead.size(); ++i) {
    channels.lead[i] = lead(random);
    channels.follow[i] = follow(random);
  }
  return channels;
}

enum class Kind { kNoise, kMusic, kFullScale, kSilence, kLeadSilent, kFollowSilent };

// Test signals: small and wide noise, correlated tones, samples at the
// extremes, silence in one or both channels.
Channels make_channels(Kind kind, int32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> noise(-300, 300);
  std::uniform_int_distribution<int32_t> extreme(0, 3);
  Channels c;
  for (int32_t t = 0; t < n; ++t) {
    int32_t lead = 0, follow = 0;
    switch (kind) {
      case Kind::kNoise:
        lead = noise(random) * 100;
        follow = noise(random);
        break;
      case Kind::kMusic: {
        const double tone = 9000.0 * std::sin(0.031 * t) + 3000.0 * std::sin(0.0071 * t + 1.0);
        lead = static_cast<int32_t>(tone) + noise(random) / 10;
        follow = static_cast<int32_t>(0.7 * tone) + noise(random) / 10;
        break;
      }
      case Kind::kFullScale: {
        const int32_t levels[4] = {-32768, 32767, -32767, 32766};
        lead = levels[extreme(random)];
        follow = levels[extreme(random)];
        break;
      }
      case Kind::kSilence:
        break;
      case Kind::kLeadSilent:
        follow = noise(random);
        break;
      case Kind::kFollowSilent:
        lead = noise(random);
        break;
    }
    c.lead.push_back(lead);
    c.follow.push_back(follow);
  }
  return c;
}

void expect_same_systems(const predict::NormalEquations& fast,
                         const predict::NormalEquations& want) {
  for (int a = 0; a < predict::kFollowUnknowns; ++a) {
    for (int b = 0; b < predict::kFollowUnknowns; ++b) {
      ASSERT_EQ(bits_of(fast.follow_matrix[a][b]), bits_of(want.follow_matrix[a][b]))
          << "follow matrix " << a << "," << b << std::hexfloat << " fast "
          << fast.follow_matrix[a][b] << " want " << want.follow_matrix[a][b];
      if (a < predict::kLeadUnknowns && b < predict::kLeadUnknowns) {
        ASSERT_EQ(bits_of(fast.lead_matrix[a][b]), bits_of(want.lead_matrix[a][b])) << a << b;
      }
    }
    ASSERT_EQ(bits_of(fast.follow_vector[a]), bits_of(want.follow_vector[a])) << a;
    if (a < predict::kLeadUnknowns) {
      ASSERT_EQ(bits_of(fast.lead_vector[a]), bits_of(want.lead_vector[a])) << a;
    }
  }
}

struct SignalCase {
  Kind kind;
  int32_t n;
};

// Lengths around the training start, the lanes and the blocks of 2^14.
const SignalCase kSignalCases[] = {
    {Kind::kNoise, 2},        {Kind::kNoise, 31},         {Kind::kNoise, 32},
    {Kind::kNoise, 33},       {Kind::kNoise, 44},         {Kind::kNoise, 55},
    {Kind::kNoise, 56},       {Kind::kNoise, 57},         {Kind::kMusic, 1000},
    {Kind::kNoise, 16384},    {Kind::kNoise, 16385},      {Kind::kMusic, 16384 + 30},
    {Kind::kMusic, 40001},    {Kind::kFullScale, 5000},   {Kind::kSilence, 300},
    {Kind::kLeadSilent, 300}, {Kind::kFollowSilent, 300},
};

TEST(FastTraining, MatchesRowByRowSums) {
  uint32_t seed = 1;
  for (const SignalCase& c : kSignalCases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " n " << c.n);
    const Channels ch = make_channels(c.kind, c.n, seed++);
    predict::NormalEquations fast{}, want{};
    predict::accumulate_normal_equations(fast, ch.lead.data(), ch.follow.data(), c.n);
    reference::accumulate_normal_equations(want, ch.lead.data(), ch.follow.data(), c.n);
    expect_same_systems(fast, want);
  }
}

// Feeds blocks of the given sizes, with the sums of squares started at a
// given level so that the switch to the row-by-row order falls anywhere:
// the exact prefix must hand over the value the row-by-row order has there.
predict::NormalEquations train_in_blocks(const Channels& ch, int32_t block, int64_t squares_start) {
  predict::TrainingAccumulator acc;
  predict::start_training(acc, ch.n());
  acc.lead_squares = squares_start;
  std::vector<double> lead(static_cast<std::size_t>(ch.n())), follow(lead.size());
  for (std::size_t i = 0; i < lead.size(); ++i) {
    lead[i] = ch.lead[i];
    follow[i] = ch.follow[i];
  }
  for (int32_t first = 0; first < ch.n(); first += block) {
    const int32_t count = std::min(block, ch.n() - first);
    predict::train_block(acc, first, count, lead.data() + first, follow.data() + first);
  }
  predict::NormalEquations eq{};
  predict::finish_training(acc, eq);
  return eq;
}

TEST(FastTraining, SwitchToRowByRowAnywhereAndAnyBlocking) {
  const Channels ch = make_channels(Kind::kMusic, 3000, 5);
  predict::NormalEquations want{};
  reference::accumulate_normal_equations(want, ch.lead.data(), ch.follow.data(), ch.n());
  int64_t total_squares = 0;
  for (const int32_t v : ch.lead) total_squares += int64_t{v} * v;
  constexpr int64_t kLimit = int64_t{1} << 53;
  // Never, at the very start, in the training start, mid-way, on the last row.
  const int64_t starts[] = {0, kLimit, kLimit - 1, kLimit - total_squares / 2,
                            kLimit - total_squares + 1};
  for (const int32_t block : {1, 7, 24, 25, 1000, 3000}) {
    for (const int64_t start : starts) {
      SCOPED_TRACE(testing::Message() << "block " << block << " start " << start);
      expect_same_systems(train_in_blocks(ch, block, start), want);
    }
  }
}

// A loud recording long enough that its partial sums pass 2^53 (about 8.4
// million frames at full scale): the tail must be summed row by row.
TEST(FastTraining, LoudRecordingPastTheExactLimit) {
  const int32_t n = 9'000'000;
  Channels ch;
  ch.lead.resize(static_cast<std::size_t>(n));
  ch.follow.resize(static_cast<std::size_t>(n));
  uint32_t state = 12345;
  for (int32_t t = 0; t < n; ++t) {
    state = state * 1664525u + 1013904223u;
    const int32_t sign = (state >> 31) != 0 ? 1 : -1;
    ch.lead[static_cast<std::size_t>(t)] = sign * (32767 - static_cast<int32_t>((state >> 8) & 63));
    ch.follow[static_cast<std::size_t>(t)] =
        -sign * (32000 - static_cast<int32_t>((state >> 16) & 1023));
  }
  predict::NormalEquations fast{}, want{};
  predict::accumulate_normal_equations(fast, ch.lead.data(), ch.follow.data(), n);
  reference::accumulate_normal_equations(want, ch.lead.data(), ch.follow.data(), n);
  // The sums really are past the limit, so rounding happened on the way.
  ASSERT_GT(want.follow_matrix[25][25], 0x1p53);
  expect_same_systems(fast, want);
  // The training pass: the cells' exact sums up to the limit, then the
  // cells as pieces of the row-by-row sums (lane_sums.h), on every count of
  // threads.
  std::vector<int16_t> lead(ch.lead.begin(), ch.lead.end());
  std::vector<int16_t> follow(ch.follow.begin(), ch.follow.end());
  input::Recording recording;
  ASSERT_FALSE(input::load_channels(follow.data(), lead.data(), lead.size(), recording).failed());
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    measure::MeasureOptions options;
    options.threads = threads;
    predict::NormalEquations threaded;
    ASSERT_FALSE(measure::train_recording(recording, options, threaded).failed());
    expect_same_systems(threaded, want);
  }
}

TEST(FastResiduals, MatchOneIndexAtATime) {
  std::mt19937 random(9);
  std::uniform_real_distribution<double> small(-1.5, 1.5);
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  struct CoefficientCase {
    double scale;  // multiplies random coefficients
    int nan_at;    // -1 for none
  };
  const CoefficientCase kCoefficientCases[] = {
      {1.0, -1},  {1e-3, -1}, {1e6, -1},  // predictions past 2^31 wrap
      {1e20, -1},                         // past 2^63: truncation gives 0
      {1.0, 7},   {1.0, 25},              // one NaN coefficient
  };
  uint32_t seed = 100;
  for (const SignalCase& s : kSignalCases) {
    for (const CoefficientCase& c : kCoefficientCases) {
      SCOPED_TRACE(testing::Message()
                   << "n " << s.n << " scale " << c.scale << " nan " << c.nan_at);
      const Channels before = make_channels(s.kind, s.n, seed++);
      double lead_c[predict::kLeadUnknowns], follow_c[predict::kFollowUnknowns];
      for (double& v : lead_c) v = small(random) * c.scale;
      for (double& v : follow_c) v = small(random) * c.scale;
      if (c.nan_at >= 0) {
        follow_c[c.nan_at] = kNan;
        if (c.nan_at < predict::kLeadUnknowns) lead_c[c.nan_at] = kNan;
      }
      Channels fast = before, want = before;
      predict::replace_by_residuals(lead_c, follow_c, fast.lead.data(), fast.follow.data(), s.n);
      reference::replace_by_residuals(lead_c, follow_c, want.lead.data(), want.follow.data(), s.n);
      ASSERT_EQ(fast.lead, want.lead);
      ASSERT_EQ(fast.follow, want.follow);
    }
  }
}

// The first index where two channels' values differ; -1 when none does.
int32_t first_difference(const Samples& got, const Samples& want) {
  const std::size_t size = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < size; ++i) {
    if (got[i] != want[i]) return static_cast<int32_t>(i);
  }
  return got.size() == want.size() ? -1 : static_cast<int32_t>(size);
}

// Coefficients that are multiples of 0.1 (none of them a double exactly) on
// small integer samples put many sums within an ulp or two of an integer,
// where the order of the additions decides the truncated prediction: with the
// terms added from a = 0 up instead of from a = 24 down, 10 of these 240
// predictions change. Random coefficients almost never show it. The indices
// past the last multiple of 16 in a call of predict_block go through a scalar
// loop, which must keep the vector lanes' order.
TEST(FastResiduals, ScalarTailAddsTheTermsInTheSameOrder) {
  constexpr double kLead[predict::kLeadUnknowns] = {
      0.3,  -0.7, 0.1,  0.9, -0.2, 0.6,  -0.5, 0.4,  0.8, -0.1, 0.2,  -0.9, 0.7,
      -0.3, 0.5,  -0.6, 0.1, 0.3,  -0.4, 0.2,  -0.8, 0.6, 0.9,  -0.7, 0.5};
  constexpr double kFollow[predict::kFollowUnknowns] = {
      -0.4, 0.2, 0.7,  -0.1, 0.3, -0.6, 0.8, 0.1, -0.5, 0.9, -0.2, 0.4, 0.6,
      -0.3, 0.1, -0.7, 0.5,  0.2, -0.9, 0.3, 0.7, -0.1, 0.4, -0.6, 0.3, 0.8};
  // Residuals 31..150: 112 in vector lanes when predicted in one call, then a
  // tail of 8.
  constexpr int32_t n = 151;
  Channels before{Samples(n), Samples(n)};
  uint32_t state = 1;
  const auto next_sample = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int32_t>((state >> 16) % 41u) - 20;
  };
  for (int32_t t = 0; t < n; ++t) {
    before.lead[static_cast<std::size_t>(t)] = next_sample();
    before.follow[static_cast<std::size_t>(t)] = next_sample();
  }
  Channels want = before;
  reference::replace_by_residuals(kLead, kFollow, want.lead.data(), want.follow.data(), n);
  // The residuals whose truncation depends on the order, from an independent
  // computation in Python's doubles.
  struct Pinned {
    int32_t index, lead, follow;
  };
  constexpr Pinned kPinned[] = {
      {39, 6, -39}, {41, -31, -51}, {81, -7, 19},   {92, 62, -28}, {95, 33, 49},
      {97, 4, 22},  {138, 2, -31},  {143, 81, -14}, {147, -34, 0}, {150, -17, -36},
  };
  for (const Pinned& p : kPinned) {
    EXPECT_EQ(want.lead[static_cast<std::size_t>(p.index)], p.lead) << p.index;
    EXPECT_EQ(want.follow[static_cast<std::size_t>(p.index)], p.follow) << p.index;
  }

  Channels whole = before;
  predict::replace_by_residuals(kLead, kFollow, whole.lead.data(), whole.follow.data(), n);
  EXPECT_EQ(first_difference(whole.lead, want.lead), -1);
  EXPECT_EQ(first_difference(whole.follow, want.follow), -1);

  // In calls of 15 indices every prediction goes through the scalar loop.
  std::vector<double> lead(static_cast<std::size_t>(n)), follow(lead.size());
  for (std::size_t i = 0; i < lead.size(); ++i) {
    lead[i] = before.lead[i];
    follow[i] = before.follow[i];
  }
  Channels pieces{Samples(n), Samples(n)};
  for (int32_t first = 0; first < n; first += 15) {
    predict::predict_block(kLead, kFollow, first, std::min(15, n - first), lead.data() + first,
                           follow.data() + first, before.lead.data() + first,
                           before.follow.data() + first, pieces.lead.data() + first,
                           pieces.follow.data() + first);
  }
  EXPECT_EQ(first_difference(pieces.lead, want.lead), -1);
  EXPECT_EQ(first_difference(pieces.follow, want.follow), -1);
}

// The integer split must equal the double split whenever it says it is
// exact. Ranges are built so that range * significand lies just below, on,
// or just above a multiple of 2^shift, where rounding the product to a
// double can move the truncation; random ranges cover the rest.
TEST(FastCoder, IntegerSplitIsExactWheneverItSaysSo) {
  using testing_support::float_from_bits;
  const uint32_t kProbabilityBits[] = {
      0x3EAAAAAA,  // about 1/3, an even significand
      0x3EFFEC57,  // the largest bit probability a model gives
      0x3E800001,  // just above 1/4, an odd significand
      0x3DCCCCCD,  // 0.1
      0x3C000001,  // about 2^-7
      0x391D4952,  // the smallest bit probability a model gives
  };
  std::mt19937_64 random(7);
  int exact = 0;
  int rounded_across = 0;  // cases where the double product crossed a multiple
  for (const uint32_t bits : kProbabilityBits) {
    const float p = float_from_bits(bits);
    coding::PositionModel model = uniform_model(p);
    const coding::SplitTable table = coding::make_split_table(model);
    const uint32_t symbol = 3;  // position 3, bit symbol 0: every position has p
    const uint64_t significand = table.significand[symbol];
    const uint32_t shift = table.shift[symbol];
    std::vector<uint32_t> ranges = {0xFFFFFFFFu, 0xFF000003u, 1u << 24, (1u << 24) - 1, 256, 1};
    // Solve range * significand = k * 2^shift - d (mod 2^shift) for small d:
    // with significand = odd * 2^t, d must be a multiple of 2^t.
    const auto t = static_cast<uint32_t>(__builtin_ctzll(significand));
    const uint64_t odd = significand >> t;
    const uint64_t modulus = uint64_t{1} << (shift - t);
    uint64_t inverse = 1;  // odd^-1 mod 2^64 by Newton's iteration
    for (int i = 0; i < 6; ++i) inverse *= 2 - odd * inverse;
    for (const int64_t e : {-2, -1, 0, 1, 2, 3, 4}) {
      const uint64_t base = (static_cast<uint64_t>(-e) * inverse) & (modulus - 1);
      for (uint64_t r = base; r <= 0xFFFFFFFFu && ranges.size() < 20000; r += modulus) {
        ranges.push_back(static_cast<uint32_t>(r));
      }
    }
    for (int i = 0; i < 20000; ++i) ranges.push_back(static_cast<uint32_t>(random()));
    for (const uint32_t range : ranges) {
      const uint32_t expected = coding::split_point(range, p);
      if (coding::integer_split_is_exact(table, symbol, range)) {
        ++exact;
        ASSERT_EQ(coding::integer_split(table, symbol, range), expected)
            << "range " << range << " p bits " << bits;
      }
      const uint64_t product = uint64_t{range} * significand;
      if (expected != static_cast<uint32_t>(product >> shift)) ++rounded_across;
    }
  }
  EXPECT_GT(exact, 100000);
  EXPECT_GT(rounded_across, 0);  // the cases that matter were reached
}

// Every codable value, expanded to symbol bytes, against its code's bits.
TEST(FastCoder, SymbolExpansionOfEveryCodableValue) {
  constexpr int32_t kLargest = (1 << 23) - 1;
  constexpr int32_t kChunk = 1 << 16;
  std::vector<int32_t> values(kChunk);
  std::vector<uint8_t> symbols(static_cast<std::size_t>(kChunk) * coding::kModelPositions);
  for (int64_t first = -kLargest; first <= kLargest; first += kChunk) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(kChunk, kLargest - first + 1));
    for (int32_t k = 0; k < count; ++k)
      values[static_cast<std::size_t>(k)] = static_cast<int32_t>(first + k);
    const std::size_t total = coding::expand_symbols(values.data(), count, symbols.data());
    std::size_t at = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
      const uint32_t code = coding::map_to_code(values[k]);
      const int length = coding::code_length(code);
      for (int j = 0; j < length; ++j) {
        const uint32_t kind = j == length - 1 ? uint32_t{coding::kStop} : (code >> j) & 1u;
        const uint32_t expected = static_cast<uint32_t>(j) | (kind << coding::kSymbolKindShift);
        if (symbols[at + static_cast<std::size_t>(j)] != expected) {
          FAIL() << "value " << values[k] << " symbol " << j;
        }
      }
      at += static_cast<std::size_t>(length);
    }
    ASSERT_EQ(total, at);
  }
}

TEST(FastCoder, StreamsAndCountsMatchTheSymbolBySymbolCoder) {
  std::mt19937 random(3);
  struct Case {
    int32_t n;
    int32_t spread;  // values in [-spread, spread]
    int model;       // 0: counted from the values, 1: from small values, 2..3: uniform
  };
  // Long enough for several output windows; uniform extremes give long runs
  // of renormalisation, carries through 0xFF bytes and empty intervals.
  const Case kCases[] = {
      {2, 5, 0},         {3, 1, 1},      {40, 300, 0},   {1000, 70000, 0}, {300000, 40, 0},
      {300000, 3000, 0}, {200000, 3, 2}, {200000, 3, 3}, {5000, 100, 1},   {300000, 8388607, 0},
  };
  const float kUniform[] = {0x1.555554p-2f, 0x1.ffd8aep-2f};  // about 1/3, near 1/2
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << "n " << c.n << " spread " << c.spread << " model " << c.model);
    std::uniform_int_distribution<int32_t> value(-c.spread, c.spread);
    Samples values(static_cast<std::size_t>(c.n));
    for (int32_t& v : values) v = value(random);
    const coding::PositionModel model = c.model == 0   ? model_from_counts(values)
                                        : c.model == 1 ? model_from_counts({0, 1, -1})
                                                       : uniform_model(kUniform[c.model - 2]);
    std::vector<uint8_t> fast, want;
    const coding::EncodedChannel fast_end = coding::encode_channel(model, values.data(), c.n, fast);
    const coding::EncodedChannel want_end =
        reference::encode_channel(model, values.data(), c.n, want);
    ASSERT_EQ(fast_end.coded_end, want_end.coded_end);
    ASSERT_EQ(fast, want);
    // The fast decoder against the reference decoder, on the stream and on
    // damaged copies of it.
    for (int damage = 0; damage < 4; ++damage) {
      std::vector<uint8_t> stream = fast;
      if (damage > 0) stream[(stream.size() * static_cast<std::size_t>(damage)) / 5] ^= 0x21;
      if (damage == 3) stream.resize(stream.size() / 2);
      const coding::Verification got = coding::verify_channel(
          model, values.data(), c.n, fast_end.coded_end, stream.data(), stream.size());
      const coding::Verification expected = reference::verify_channel(
          model, values.data(), c.n, want_end.coded_end, stream.data(), stream.size());
      ASSERT_EQ(got.count, expected.count) << damage;
      ASSERT_EQ(got.mismatch_index, expected.mismatch_index) << damage;
    }
  }
}

// The coder itself must take the double split where the integer one would
// be off by one. Under this bit probability (found by searching every
// significand in [1/8, 1/2) against these values) coding them meets a split
// whose double product rounds up across a multiple of 2^25, at a bit symbol
// 1 or a stop, where a wrong split would change low and so the stream.
TEST(FastCoder, EncoderTakesTheDoubleSplitWhereRoundingCrosses) {
  constexpr uint32_t kSignificand = 11763471;
  const float p = std::ldexp(static_cast<float>(kSignificand), -25);
  const Samples values = {
      0,        -1969115, -1605397, 470924,   1840200,  -1605889, -1260663, 371403,   -2023803,
      -930993,  1070016,  229520,   -1683327, 966604,   -1171897, 1485549,  1341948,  -881274,
      2063641,  1041586,  513300,   -1026818, 1225061,  691090,   -1521196, -590965,  -1695492,
      -1290774, -1731940, -1908835, -1091186, 246322,   1665604,  -754473,  -1351721, -1684503,
      -1948943, 1074679,  699870,   1492832,  -1801130, 1939597,  -1452055, -631,     -1997817,
      1872191,  -1979587, 1838614,  369977,   -325119,  1177472,  -1773252, -1902383, -1739512,
      58072,    2064013,  432755,   1704367,  692202,   -1183111, 506312,   868894,   -842681,
      -1198717, 1148358};
  // Walk the ranges as the coder does, to show the case is really met.
  int crossings = 0;
  uint32_t range = 0xFFFFFFFFu;
  for (std::size_t i = 1; i < values.size(); ++i) {
    const uint32_t code = coding::map_to_code(values[i]);
    const int length = coding::code_length(code);
    for (int j = 0; j < length; ++j) {
      const bool stop = j == length - 1;
      const uint32_t x = coding::split_point(range, p);
      const bool moves_low = stop || ((code >> j) & 1u) != 0;
      if (moves_low && static_cast<uint32_t>((uint64_t{range} * kSignificand) >> 25) != x) {
        ++crossings;
      }
      range = stop ? range - 2 * x : x - 1;
      if (range < (1u << 24)) range <<= 8;
    }
  }
  ASSERT_GT(crossings, 0);
  const coding::PositionModel model = uniform_model(p);
  const auto n = static_cast<int32_t>(values.size());
  std::vector<uint8_t> fast, want;
  const coding::EncodedChannel fast_end = coding::encode_channel(model, values.data(), n, fast);
  const coding::EncodedChannel want_end = reference::encode_channel(model, values.data(), n, want);
  EXPECT_EQ(fast_end.coded_end, want_end.coded_end);
  EXPECT_EQ(fast, want);
}

TEST(FastCoder, PairedChannelsInAnyBlockingGiveEachChannelsOwnStream) {
  const int32_t n = 150000;
  Channels channels = uniform_noise(4, n, 4000, 20);
  Samples& lead = channels.lead;
  Samples& follow = channels.follow;
  // One loud early value ends the follow channel's coding at index 5.
  follow[5] = 8000000;
  Samples counted(lead.begin() + 22, lead.end() - 1);
  const coding::PositionModel model = model_from_counts(counted);
  const coding::SplitTable table = coding::make_split_table(model);
  std::vector<uint8_t> want[2];
  int32_t want_end[2];
  want_end[0] = reference::encode_channel(model, lead.data(), n, want[0]).coded_end;
  want_end[1] = reference::encode_channel(model, follow.data(), n, want[1]).coded_end;
  ASSERT_EQ(want_end[1], 5);
  for (const int32_t block : {1, 1000, 65536, n}) {
    SCOPED_TRACE(block);
    coding::PagedBytes streams[2];
    coding::ChannelEncoder state[2];
    coding::ChannelEncoder* encoders[2] = {&state[0], &state[1]};
    for (int c = 0; c < 2; ++c) coding::start_encoder(state[c], streams[c]);
    for (int32_t first = 0; first < n; first += block) {
      const int32_t* values[2] = {lead.data() + first, follow.data() + first};
      coding::encode_block_pair(table, encoders, values, first, std::min(block, n - first));
    }
    coding::ChannelDecoder decoder_state[2];
    coding::ChannelDecoder* decoders[2] = {&decoder_state[0], &decoder_state[1]};
    for (int c = 0; c < 2; ++c) {
      coding::finish_encoder(state[c], n);
      EXPECT_EQ(state[c].coded_end, want_end[c]);
      EXPECT_EQ(streams[c].to_vector(), want[c]);
      coding::start_decoder(decoder_state[c], streams[c], streams[c].size(), state[c].coded_end);
    }
    for (int32_t first = 0; first < n; first += block) {
      const int32_t* values[2] = {lead.data() + first, follow.data() + first};
      coding::decode_block_pair(table, decoders, values, first, std::min(block, n - first));
    }
    for (int c = 0; c < 2; ++c) {
      const coding::Verification got = coding::finish_decoder(decoder_state[c], n);
      EXPECT_EQ(got.mismatch_index, 0);
      EXPECT_EQ(got.count, c == 0 ? n - 4 : 5);
    }
  }
}

// Checking right behind the encoder with its recorded splits finds the same
// first mismatch as a decoder that computes every split itself, on intact
// and damaged streams, and agrees with the encoder on where a channel ended.
TEST(FastCoder, CheckingWithRecordedSplitsFindsWhatFullDecodingFinds) {
  const int32_t n = 120000;
  Channels noise = uniform_noise(6, n, 3000, 9);
  Samples& lead = noise.lead;
  Samples& follow = noise.follow;
  follow[71234] = 8000000;  // ends the follow channel's coding there, within a block
  Samples counted(follow.begin() + 22, follow.begin() + 60000);
  counted.insert(counted.end(), lead.begin() + 22, lead.end());
  const coding::PositionModel model = model_from_counts(counted);
  const coding::SplitTable table = coding::make_split_table(model);
  const int32_t block = 5000;
  coding::PagedBytes streams[2];
  coding::ChannelEncoder state[2];
  coding::ChannelEncoder* encoders[2] = {&state[0], &state[1]};
  for (int c = 0; c < 2; ++c) coding::start_encoder(state[c], streams[c]);
  std::vector<coding::SplitRecord> records;
  for (int32_t first = 0; first < n; first += block) {
    const int32_t* values[2] = {lead.data() + first, follow.data() + first};
    records.emplace_back();
    coding::encode_block_pair(table, encoders, values, first, std::min(block, n - first),
                              &records.back());
  }
  for (int c = 0; c < 2; ++c) coding::finish_encoder(state[c], n);
  ASSERT_EQ(state[0].coded_end, n);
  ASSERT_EQ(state[1].coded_end, 71234);
  const Samples* channels[2] = {&lead, &follow};
  for (int damage = 0; damage < 4; ++damage) {
    SCOPED_TRACE(damage);
    std::vector<uint8_t> bytes[2];
    coding::PagedBytes damaged[2];
    coding::ChannelDecoder decoder_state[2];
    coding::ChannelDecoder* decoders[2] = {&decoder_state[0], &decoder_state[1]};
    for (int c = 0; c < 2; ++c) {
      bytes[c] = streams[c].to_vector();
      if (damage > 0) bytes[c][bytes[c].size() * static_cast<std::size_t>(damage) / 4 - 9] ^= 0x10;
      damaged[c].append(bytes[c].data(), bytes[c].size());
      coding::start_decoder(decoder_state[c], damaged[c], bytes[c].size(), state[c].coded_end);
    }
    for (std::size_t b = 0; b < records.size(); ++b) {
      const auto first = static_cast<int32_t>(b) * block;
      const int32_t* values[2] = {lead.data() + first, follow.data() + first};
      coding::check_block_pair(decoders, values, first, std::min(block, n - first), records[b]);
    }
    for (int c = 0; c < 2; ++c) {
      const coding::Verification got = coding::finish_decoder(decoder_state[c], n);
      const coding::Verification want = reference::verify_channel(
          model, channels[c]->data(), n, state[c].coded_end, bytes[c].data(), bytes[c].size());
      EXPECT_EQ(got.count, want.count) << c;
      EXPECT_EQ(got.mismatch_index, want.mismatch_index) << c;
      EXPECT_EQ(got.mismatch_index == 0, damage == 0) << c;
      // The same check run side by side with coding, one channel alone, as
      // a channel's own thread runs it; the block coded beside each check
      // is the same one coded again into a scratch stream. The check takes
      // the values again, or (nullptr) the symbols the encoder kept.
      uint64_t checked_to = 0;  // where the check taking the values stopped reading
      uint32_t checked_code = 0;
      for (const bool encoder_symbols : {false, true}) {
        SCOPED_TRACE(encoder_symbols);
        coding::ChannelDecoder decoder;
        coding::start_decoder(decoder, damaged[c], bytes[c].size(), state[c].coded_end);
        coding::PagedBytes scratch;
        coding::ChannelEncoder encoder;
        coding::start_encoder(encoder, scratch);
        coding::SplitRecord scratch_record;
        for (std::size_t b = 0; b < records.size(); ++b) {
          const auto first = static_cast<int32_t>(b) * block;
          const int32_t count = std::min(block, n - first);
          const int32_t* values = channels[c]->data() + first;
          coding::encode_and_check_block(table, encoder, values, first, count, scratch_record, c,
                                         &decoder, encoder_symbols ? nullptr : values, first, count,
                                         &records[b]);
        }
        const coding::Verification side_by_side = coding::finish_decoder(decoder, n);
        EXPECT_EQ(side_by_side.count, want.count) << c;
        EXPECT_EQ(side_by_side.mismatch_index, want.mismatch_index) << c;
        // Both checks walked the same symbols, and a failing check leaves
        // the encoder beside it coding what it would have coded anyway.
        if (!encoder_symbols) {
          checked_to = coding::decoder_position(decoder);
          checked_code = decoder.code;
        }
        EXPECT_EQ(coding::decoder_position(decoder), checked_to) << c;
        EXPECT_EQ(decoder.code, checked_code) << c;
        coding::finish_encoder(encoder, n);
        EXPECT_EQ(encoder.coded_end, state[c].coded_end) << c;
        EXPECT_TRUE(scratch.to_vector() == streams[c].to_vector()) << c;
      }
    }
  }
}

// A code one off an edge of the sent symbol's sub-interval decodes as the
// neighbouring symbol: the check must see that, as a decoder would. The
// first four bytes of the stream, the decoder's first code, are set to each
// edge in turn for the first symbol of value 1.
TEST(FastCoder, CheckingRejectsACodeJustOutsideTheSentSubinterval) {
  const float p = testing_support::float_from_bits(0x3EAAAAAA);  // about 1/3
  const coding::PositionModel model = uniform_model(p);
  const coding::SplitTable table = coding::make_split_table(model);
  const uint32_t x = coding::split_point(0xFFFFFFFFu, p);
  struct Case {
    int32_t value;  // value 1; its first symbol is the one sent
    uint32_t code;  // the first code, just outside that symbol's sub-interval
  };
  const Case kCases[] = {
      {-1, x},         // bit symbol 0 sent, [0, x): x is bit symbol 1
      {1, x - 1},      // bit symbol 1 sent, [x, 2x): x - 1 is bit symbol 0
      {1, 2 * x},      // and 2x is the stop
      {0, 2 * x - 1},  // the stop sent, [2x, range]: 2x - 1 is bit symbol 1
  };
  const int32_t n = 12;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    Samples values(n, 0);
    values[1] = c.value;
    coding::PagedBytes streams[2];
    coding::ChannelEncoder state[2];
    coding::ChannelEncoder* encoders[2] = {&state[0], &state[1]};
    for (int k = 0; k < 2; ++k) coding::start_encoder(state[k], streams[k]);
    coding::SplitRecord record;
    const int32_t* block[2] = {values.data(), values.data()};
    coding::encode_block_pair(table, encoders, block, 0, n, &record);
    coding::PagedBytes damaged[2];
    coding::ChannelDecoder decoder_state[2];
    coding::ChannelDecoder* decoders[2] = {&decoder_state[0], &decoder_state[1]};
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 2; ++k) {
      coding::finish_encoder(state[k], n);
      bytes = streams[k].to_vector();
      for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(c.code >> (24 - 8 * i));
      damaged[k].append(bytes.data(), bytes.size());
      coding::start_decoder(decoder_state[k], damaged[k], bytes.size(), n);
    }
    coding::check_block_pair(decoders, block, 0, n, record);
    const coding::Verification want =
        reference::verify_channel(model, values.data(), n, n, bytes.data(), bytes.size());
    ASSERT_EQ(want.mismatch_index, 1);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(coding::finish_decoder(decoder_state[k], n).mismatch_index, 1) << k;
    }
  }
}

// One measurement's report against the straightforward one.
void expect_same_report(const measure::MeasureReport& fast, const reference::MeasureResult& want) {
  ASSERT_FALSE(fast.failure.failed()) << fast.failure.message;
  ASSERT_EQ(fast.out_of_range.channel == nullptr, want.fits);
  for (int c = 0; c < 2; ++c) {
    const measure::ChannelReport& got = fast.channels[c];
    const double* want_coefficients =
        c == 0 ? want.equations.lead_vector : want.equations.follow_vector;
    for (int a = 0; a < got.coefficient_count; ++a) {
      ASSERT_EQ(bits_of(got.coefficients[a]), bits_of(want_coefficients[a])) << c << " " << a;
    }
    ASSERT_EQ(got.defect, c == 0 ? want.fit.lead_status.defect : want.fit.follow_status.defect);
    if (!want.fits) continue;
    const reference::ChannelResult& expected = want.channels[c];
    EXPECT_EQ(got.stream_bytes, expected.stream_bytes) << c;
    EXPECT_EQ(got.stream_crc32, expected.stream_crc32) << c;
    EXPECT_EQ(got.coded_end, expected.coded_end) << c;
    EXPECT_EQ(got.verification.count, expected.verification.count) << c;
    EXPECT_EQ(got.verification.mismatch_index, expected.verification.mismatch_index) << c;
    const Samples& values = c == 0 ? want.lead : want.follow;
    std::vector<uint8_t> le;
    for (const int32_t v : values) {
      for (int b = 0; b < 4; ++b)
        le.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
    }
    EXPECT_EQ(got.residual_crc32, static_cast<uint32_t>(crc32_z(0, le.data(), le.size()))) << c;
  }
  for (int j = 0; j < coding::kModelPositions; ++j) {
    EXPECT_EQ(fast.model.entries[j].visit_count, want.model.entries[j].visit_count) << j;
    EXPECT_EQ(fast.model.entries[j].stop_count, want.model.entries[j].stop_count) << j;
  }
}

// The raw samples' level the straightforward way, one sample after another.
measure::SampleLevels levels_of(const Samples& samples) {
  measure::SampleLevels levels;
  for (const int32_t s : samples) {
    levels.squares += static_cast<uint64_t>(int64_t{s} * s);
    levels.peak = std::max(levels.peak, s < 0 ? -s : s);
    levels.clipped += s == 32767 || s == -32768 ? 1 : 0;
  }
  return levels;
}

void expect_same_levels(const measure::SampleLevels& got, const measure::SampleLevels& want) {
  EXPECT_EQ(got.squares, want.squares);
  EXPECT_EQ(got.peak, want.peak);
  EXPECT_EQ(got.clipped, want.clipped);
}

// Two measurements of one recording agree in every figure, the value out of
// range included.
void expect_same_reports(const measure::MeasureReport& got, const measure::MeasureReport& want) {
  ASSERT_EQ(got.failure.code, want.failure.code) << got.failure.message;
  ASSERT_EQ(got.out_of_range.channel == nullptr, want.out_of_range.channel == nullptr);
  if (want.out_of_range.channel != nullptr) {
    EXPECT_STREQ(got.out_of_range.channel, want.out_of_range.channel);
    EXPECT_EQ(got.out_of_range.index, want.out_of_range.index);
    EXPECT_EQ(got.out_of_range.value, want.out_of_range.value);
    return;
  }
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const measure::ChannelReport& a = got.channels[c];
    const measure::ChannelReport& b = want.channels[c];
    for (int k = 0; k < b.coefficient_count; ++k) {
      ASSERT_EQ(bits_of(a.coefficients[k]), bits_of(b.coefficients[k])) << k;
    }
    EXPECT_EQ(a.residual_crc32, b.residual_crc32);
    EXPECT_EQ(a.stream_bytes, b.stream_bytes);
    EXPECT_EQ(a.stream_crc32, b.stream_crc32);
    EXPECT_EQ(a.coded_end, b.coded_end);
    EXPECT_EQ(a.verification.count, b.verification.count);
    EXPECT_EQ(a.verification.mismatch_index, b.verification.mismatch_index);
    expect_same_levels(a.levels, b.levels);
  }
  for (int j = 0; j < coding::kModelPositions; ++j) {
    EXPECT_EQ(got.model.entries[j].visit_count, want.model.entries[j].visit_count) << j;
    EXPECT_EQ(got.model.entries[j].stop_count, want.model.entries[j].stop_count) << j;
  }
}

// How a measurement is spread over threads: the thread count, and the frames
// a thread's stretch holds at least. Small stretches split short recordings
// anywhere: across the training start, the first residual, the first
// counted value and the blocks' history. One thread and two come first.
// From spread_threads threads on, coding spreads each channel's blocks of
// block_frames over the threads (0: the defaults): small blocks put their
// boundaries anywhere, and two or three threads take every stage in turn.
struct ThreadCase {
  int threads;
  int64_t min_frames;
  int spread_threads = 0;
  int32_t block_frames = 0;
  int held_blocks = -1;  // spread_held_blocks; -1: the default
};
const int64_t kDefaultMinFrames = measure::MeasureOptions{}.min_thread_frames;
// Blocks of at least 10000 frames are longer than the passes' blocks: the
// spread pass reads blocks of their length into buffers of its own. The last
// case spreads with no joined block held unchecked: every block whose bytes
// are not final yet when it joins waits packed, to be coded again for its
// check.
const ThreadCase kThreadCases[] = {
    {1, kDefaultMinFrames},
    {2, kDefaultMinFrames},
    {2, 8},
    {3, 40},
    {4, 1000},
    {8, 8, 0, 7},
    {15, 40, 0, 300},
    {8, 40, 0, 40000},
    {2, 8, 2, 3},
    {3, 1000, 3, 64},
    {8, 8, 0, 5, 0},
};

void set_threads(const ThreadCase& t, measure::MeasureOptions& options) {
  options.threads = t.threads;
  options.min_thread_frames = t.min_frames;
  if (t.spread_threads != 0) options.spread_threads = t.spread_threads;
  if (t.block_frames != 0) options.spread_block_frames = t.block_frames;
  if (t.held_blocks >= 0) options.spread_held_blocks = t.held_blocks;
}

// The whole measurement, passes re-reading the frames, against the
// straightforward one on whole int32 arrays, on one thread and spread over
// several; once for each point where the check behind the encoder gives up
// (negative: it never does).
void expect_same_measurement(const std::vector<uint8_t>& file_bytes,
                             std::initializer_list<int32_t> check_gives_up_after = {-1},
                             std::vector<ThreadCase> thread_cases = {std::begin(kThreadCases),
                                                                     std::end(kThreadCases)}) {
  input::Recording recording;
  input::InputOptions raw;
  raw.input = input::InputKind::kRaw;
  ASSERT_FALSE(
      input::load_file_bytes(file_bytes.data(), file_bytes.size(), raw, recording).failed());
  Samples lead, follow;
  ASSERT_FALSE(input::read_channels(recording, lead, follow).failed());
  reference::MeasureResult want;
  reference::measure(lead, follow, want);
  // The content key: the MD5 of the frames' bytes as the raw layout holds them.
  common::Md5 md5;
  md5.update(file_bytes.data() + common::kHeaderSkip,
             4 * static_cast<std::size_t>(recording.frames));
  const common::Md5Digest want_md5 = md5.finish();
  measure::MeasureReport one_thread;
  for (const int32_t gives_up : check_gives_up_after) {
    for (const ThreadCase& t : thread_cases) {
      SCOPED_TRACE(testing::Message()
                   << "check gives up after " << gives_up << ", threads " << t.threads
                   << ", stretches of " << t.min_frames << ", spread from " << t.spread_threads
                   << " in blocks of " << t.block_frames);
      measure::MeasureOptions options;
      options.checksums = true;
      options.check_gives_up_after = gives_up;
      set_threads(t, options);
      const measure::MeasureReport got = measure::measure_recording(recording, options);
      expect_same_report(got, want);
      EXPECT_TRUE(got.audio_md5_taken);
      EXPECT_EQ(got.audio_md5, want_md5);
      if (want.fits) {
        // The whole-file levels, gathered stretch by stretch while counting.
        expect_same_levels(got.channels[0].levels, levels_of(lead));
        expect_same_levels(got.channels[1].levels, levels_of(follow));
      }
      if (t.threads == 1) {
        one_thread = got;
      } else {
        expect_same_reports(got, one_thread);
      }
    }
  }
}

std::vector<uint8_t> file_of(const Channels& ch) {
  std::vector<testing_support::Frame> frames;
  for (std::size_t i = 0; i < ch.lead.size(); ++i) {
    frames.push_back({static_cast<int16_t>(ch.lead[i]), static_cast<int16_t>(ch.follow[i])});
  }
  return testing_support::recording_bytes(frames);
}

TEST(FastMeasurement, MatchesTheStraightforwardMeasurement) {
  // Lengths across the passes' blocks (eight of 8192 frames) and their history.
  const SignalCase kCases[] = {
      {Kind::kNoise, 2},         {Kind::kNoise, 23},          {Kind::kMusic, 100},
      {Kind::kMusic, 65536},     {Kind::kMusic, 65536 + 1},   {Kind::kMusic, 65536 + 20},
      {Kind::kMusic, 200000},    {Kind::kFullScale, 70000},   {Kind::kSilence, 1000},
      {Kind::kLeadSilent, 1000}, {Kind::kFollowSilent, 1000},
  };
  uint32_t seed = 50;
  for (const SignalCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " n " << c.n);
    expect_same_measurement(file_of(make_channels(c.kind, c.n, seed++)));
  }
}

// Wide noise codes to more than two pages (64 KiB each) per channel, so
// pages are let go behind the check; the stream checksums cover them too.
// The check giving up at once, and after pages were let go (which codes the
// streams again for the verification that follows), changes nothing.
// Digital silence codes as a run of 0xFF bytes that a later carry may still
// change, as far as the check behind the encoder can tell, so the check of
// its blocks waits for the bytes to settle: the blocks wait packed and are
// decoded once they have, still right behind the encoder, not in a pass of
// its own. Spread over threads, the coding knows the bytes are final and
// nothing waits (the waiting there is checked with spread_held_blocks 0).
TEST(FastMeasurement, ChecksWaitThroughSilenceAndStayBehind) {
  Channels channels = uniform_noise(31, 40000, 3000, 3000);
  for (Samples* samples : {&channels.lead, &channels.follow}) {
    samples->insert(samples->begin() + 20000, 200000, 0);
  }
  const std::vector<uint8_t> bytes = file_of(channels);
  // One thread, a thread per channel, and spread over eight in blocks of the
  // default size.
  expect_same_measurement(bytes, {-1}, {kThreadCases[0], kThreadCases[1], {8, kDefaultMinFrames}});
  input::Recording recording;
  input::InputOptions raw;
  raw.input = input::InputKind::kRaw;
  ASSERT_FALSE(input::load_file_bytes(bytes.data(), bytes.size(), raw, recording).failed());
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    measure::MeasureOptions options;
    options.threads = threads;
    const measure::MeasureReport report = measure::measure_recording(recording, options);
    EXPECT_TRUE(report.checked_behind);
    if (threads < 8) {
      // Most of the silence's 24 blocks, both channels.
      EXPECT_GE(report.waited_blocks, 2 * 20);
    } else {
      // Spread, the stream's end is known to be final however many 0xFF
      // bytes it holds: the interval's top stays at the next carry, 2^32.
      EXPECT_EQ(report.waited_blocks, 0);
    }
    EXPECT_EQ(report.channels[1].verification.mismatch_index, 0);
  }
}

TEST(FastMeasurement, LongStreamsLetGoOfPagesAndMatch) {
  expect_same_measurement(file_of(uniform_noise(11, 1200000, 12000, 12000)), {-1, 0, 120},
                          {kThreadCases[0], kThreadCases[1], {15, kDefaultMinFrames}});
}

// A value too long for the coder ends a channel's coding there; each
// channel's thread must end its own channel at its own index.
TEST(FastMeasurement, ChannelsCutShortMatchOnEveryThreadCount) {
  Channels quiet = uniform_noise(21, 150000, 3, 2);
  quiet.lead[5] = 30000;  // among the first 22 values: not counted
  quiet.follow[9] = -25000;
  input::Recording recording;
  const std::vector<uint8_t> bytes = file_of(quiet);
  expect_same_measurement(bytes);
  // The case is reached: both channels were cut.
  input::InputOptions raw;
  raw.input = input::InputKind::kRaw;
  ASSERT_FALSE(input::load_file_bytes(bytes.data(), bytes.size(), raw, recording).failed());
  measure::MeasureOptions options;
  options.threads = 2;
  const measure::MeasureReport report = measure::measure_recording(recording, options);
  EXPECT_LT(report.channels[0].coded_end, 150000);
  EXPECT_LT(report.channels[1].coded_end, 150000);
  EXPECT_NE(report.channels[0].coded_end, report.channels[1].coded_end);
}

// Frames in memory that, from the third pass on (coding: each pass reads
// frame 0 once), read otherwise from frame `from` on: changed, or failing.
class ThirdPassReader : public input::FrameReader {
 public:
  ThirdPassReader(std::vector<int16_t> frames, int64_t from, bool fail)
      : frames_(std::move(frames)), from_(from), fail_(fail) {}
  common::Failure read(int64_t first, int64_t count, int16_t* out) override {
    if (first == 0) ++passes_;
    const bool third = passes_ >= 3;
    if (third && fail_ && first + count > from_) {
      return common::Failure{common::ErrorCode::kCannotRead, "cannot read", 5};
    }
    std::copy(frames_.begin() + 2 * first, frames_.begin() + 2 * (first + count), out);
    if (third && first + count > from_) {
      const int64_t at = std::max(first, from_);
      out[2 * (at - first) + 1] = static_cast<int16_t>(out[2 * (at - first) + 1] ^ 1);
    }
    return {};
  }
  bool may_change() const override { return true; }

 private:
  std::vector<int16_t> frames_;
  int64_t from_;
  bool fail_;
  std::atomic<int> passes_{0};
};

// The coding pass reads the frames again, however it is spread over the
// threads: frames that read otherwise than at first, or not at all, end the
// measurement with that failure, wherever they fall; frames that read as at
// first (from the end on) measure as they are. Spread blocks of 10001
// frames are longer than the passes' blocks and no whole number of 8 frames,
// as the fingerprints of the frames read are taken in.
TEST(FastMeasurement, CodingPassReportsFramesThatChangedOrFailed) {
  constexpr int64_t kFrames = 300000;
  const Channels ch = make_channels(Kind::kMusic, kFrames, 12);
  std::vector<int16_t> frames;
  for (std::size_t i = 0; i < ch.lead.size(); ++i) {
    frames.push_back(static_cast<int16_t>(ch.follow[i]));
    frames.push_back(static_cast<int16_t>(ch.lead[i]));
  }
  struct Spread {
    int threads;
    int32_t block_frames;  // spread_block_frames; 0: the default
  };
  for (const Spread spread : {Spread{2, 0}, Spread{8, 0}, Spread{8, 40004}}) {
    for (const int64_t from : {int64_t{0}, int64_t{70000}, kFrames - 1, kFrames}) {
      for (const bool fail : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << spread.threads << " threads, blocks of " << spread.block_frames << ", from "
                     << from << (fail ? ", failing" : ", changed"));
        input::Recording recording;
        recording.frames = static_cast<int32_t>(ch.lead.size());
        recording.reader = std::make_unique<ThirdPassReader>(frames, from, fail);
        measure::MeasureOptions options;
        options.threads = spread.threads;
        if (spread.block_frames != 0) options.spread_block_frames = spread.block_frames;
        const measure::MeasureReport report = measure::measure_recording(recording, options);
        if (from == kFrames) {
          EXPECT_FALSE(report.failure.failed()) << report.failure.message;
          EXPECT_EQ(report.channels[0].verification.count, kFrames - 4);
          continue;
        }
        EXPECT_EQ(report.failure.code, common::ErrorCode::kCannotRead);
        EXPECT_EQ(report.failure.message,
                  fail ? "cannot read" : "the file changed while it was being measured");
      }
    }
  }
}

// Training spread over threads, with the switch to row-by-row sums placed
// anywhere by starting the sums of squares high: never, at the very start,
// in the first stretch, on the last row. Below 2^53 the switch changes no
// bit, so every placement must give the straightforward sums.
TEST(FastTraining, ThreadedSwitchToRowByRowAnywhere) {
  const Channels ch = make_channels(Kind::kMusic, 3000, 8);
  predict::NormalEquations want{};
  reference::accumulate_normal_equations(want, ch.lead.data(), ch.follow.data(), ch.n());
  int64_t total_squares = 0;
  for (const int32_t v : ch.lead) total_squares += int64_t{v} * v;
  constexpr int64_t kLimit = int64_t{1} << 53;
  std::vector<int16_t> lead(ch.lead.begin(), ch.lead.end());
  std::vector<int16_t> follow(ch.follow.begin(), ch.follow.end());
  input::Recording recording;
  ASSERT_FALSE(input::load_channels(follow.data(), lead.data(), lead.size(), recording).failed());
  const int64_t starts[] = {0,
                            kLimit,
                            kLimit - 1,
                            kLimit - total_squares / 5,
                            kLimit - total_squares / 2,
                            kLimit - total_squares + 1};
  for (const ThreadCase& t : kThreadCases) {
    for (const int64_t start : starts) {
      SCOPED_TRACE(testing::Message() << "threads " << t.threads << " stretches of " << t.min_frames
                                      << " squares from " << start);
      measure::MeasureOptions options;
      set_threads(t, options);
      options.squares_start = start;
      predict::NormalEquations got;
      ASSERT_FALSE(measure::train_recording(recording, options, got).failed());
      expect_same_systems(got, want);
    }
  }
}

// A value too large for the coder is reported from the stretch that holds
// it, after the earlier stretches counted theirs without one.
TEST(FastMeasurement, ValueOutOfRangeInALaterStretch) {
  const std::string bytes =
      testing_support::read_file(std::string(FIXTURES_DIR) + "/residual_out_of_range_n33.raw");
  input::Recording recording;
  input::InputOptions raw;
  raw.input = input::InputKind::kRaw;
  ASSERT_FALSE(input::load_file_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      raw, recording)
                   .failed());
  measure::MeasureReport one_thread;
  for (const ThreadCase& t : kThreadCases) {
    SCOPED_TRACE(testing::Message() << "threads " << t.threads << " stretches of " << t.min_frames);
    measure::MeasureOptions options;
    set_threads(t, options);
    const measure::MeasureReport got = measure::measure_recording(recording, options);
    ASSERT_NE(got.out_of_range.channel, nullptr);
    EXPECT_EQ(got.out_of_range.index, 32);
    if (t.threads == 1) {
      one_thread = got;
    } else {
      expect_same_reports(got, one_thread);
    }
  }
}

TEST(FastMeasurement, MatchesOnEveryReferenceRecording) {
  const std::string dir = VECTORS_DIR;
  int seen = 0;
  for (const testing_support::ReferenceRecording& vector : testing_support::read_manifest(dir)) {
    const std::string& name = vector.name;
    SCOPED_TRACE(name);
    const std::string bytes = testing_support::read_file(dir + "/" + name + ".raw");
    expect_same_measurement(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ++seen;
  }
  EXPECT_GE(seen, 26);
}

}  // namespace
