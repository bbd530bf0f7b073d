// range_coder_test.cpp - exact streams, splits, carries, the ratio line and verification.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "app/output/ratio_text.h"
#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/coding/model.h"
#include "lib/coding/shares.h"
#include "lib/measure/measure.h"
#include "reference/reference.h"
#include "tests/testing/bits.h"
#include "tests/testing/models.h"

namespace {

using testing_support::float_from_bits;
using testing_support::model_from_counts;
using testing_support::uniform_model;

using Bytes = std::vector<uint8_t>;

Bytes encode(const coding::PositionModel& model, const std::vector<int32_t>& values) {
  Bytes stream;
  const coding::EncodedChannel encoded =
      coding::encode_channel(model, values.data(), static_cast<int32_t>(values.size()), stream);
  EXPECT_EQ(encoded.coded_end, static_cast<int32_t>(values.size()));
  return stream;
}

coding::Verification verify(const coding::PositionModel& model, const std::vector<int32_t>& values,
                            const Bytes& stream, int32_t coded_end = -1) {
  const auto n = static_cast<int32_t>(values.size());
  return coding::verify_channel(model, values.data(), n, coded_end < 0 ? n : coded_end,
                                stream.data(), stream.size());
}

// The check right behind the encoder: the coded values in one block, their
// splits recorded, then checked against the expected values.
coding::Verification check_behind(const coding::PositionModel& model,
                                  const std::vector<int32_t>& coded,
                                  const std::vector<int32_t>& expected) {
  const auto n = static_cast<int32_t>(coded.size());
  const coding::SplitTable table = coding::make_split_table(model);
  coding::PagedBytes streams[2];
  coding::ChannelEncoder encoder_state[2];
  coding::ChannelEncoder* encoders[2] = {&encoder_state[0], &encoder_state[1]};
  for (int c = 0; c < 2; ++c) coding::start_encoder(encoder_state[c], streams[c]);
  coding::SplitRecord record;
  const int32_t* coded_values[2] = {coded.data(), coded.data()};
  coding::encode_block_pair(table, encoders, coded_values, 0, n, &record);
  coding::ChannelDecoder decoder_state[2];
  coding::ChannelDecoder* decoders[2] = {&decoder_state[0], &decoder_state[1]};
  for (int c = 0; c < 2; ++c) {
    coding::finish_encoder(encoder_state[c], n);
    coding::start_decoder(decoder_state[c], streams[c], streams[c].size(),
                          encoder_state[c].coded_end);
  }
  const int32_t* expected_values[2] = {expected.data(), expected.data()};
  coding::check_block_pair(decoders, expected_values, 0, n, record);
  return coding::finish_decoder(decoder_state[0], n);
}

TEST(EncodeChannel, UncountedModelExample) {
  const coding::PositionModel model = model_from_counts({});
  // Value 0: one stop at position 0 (x = 644223). Value -1: bit 0 at position
  // 0 (x = 644030, range 644029, renormalised: body byte 00), then the stop at
  // position 1 (x = 24729).
  const Bytes want = {0x00,                         // body
                      0x13, 0xA9, 0xBF, 0x32,       // low
                      0x00, 0x00, 0x00};            // tail
  for (const int32_t first : {0, 12345, -32768}) {  // values[0] is never coded
    const std::vector<int32_t> values = {first, 0, -1};
    const Bytes stream = encode(model, values);
    EXPECT_EQ(stream, want);
    EXPECT_EQ(app::output::ratio_line(stream.size(), 3), "Compression ratio  1.333333\n");
    const coding::Verification verification = verify(model, values, stream);
    EXPECT_EQ(verification.count, 1);
    EXPECT_EQ(verification.mismatch_index, 0);
  }
}

TEST(EncodeChannel, CarryIntoAnEarlierByte) {
  const coding::PositionModel model = model_from_counts({1, -1});
  const std::vector<int32_t> values = {0, 0, -1, -2, 0};
  // The last value's stop carries into the second body byte (0xAC -> 0xAD).
  const Bytes want = {0xAA, 0xAD, 0x17, 0x55, 0x0C, 0x6C, 0x00, 0x00, 0x00};
  const Bytes stream = encode(model, values);
  EXPECT_EQ(stream, want);
  EXPECT_EQ(app::output::ratio_line(stream.size(), 5), "Compression ratio  0.900000\n");
  EXPECT_EQ(verify(model, values, stream).count, 1);
}

TEST(EncodeChannel, CarryThroughSeveralFFBytes) {
  // Found by search and checked against a model of the coder that keeps low
  // as an exact big integer: a carry turns 0xE9 0xFF 0xFF into 0xEA 0x00 0x00.
  const coding::PositionModel model = uniform_model(float_from_bits(0x3EAAAAAA));
  const std::vector<int32_t> values = {0, -2, -3, -1, -3, -3, 1, 3, -1, -2, -3};
  const Bytes want = {0x14, 0xCD, 0xEA, 0x00, 0x00,  // body, after the carry
                      0x16, 0xDC, 0xDD, 0x0A,        // low
                      0x00, 0x00, 0x00};             // tail
  const Bytes stream = encode(model, values);
  EXPECT_EQ(stream, want);
  EXPECT_EQ(verify(model, values, stream).mismatch_index, 0);
}

// Codes values in two blocks and moves the encoder's window into the stream
// between them, as the measurement does before each check; a carry out of
// the second block must still reach the bytes the first one left.
Bytes encode_with_flush_after(const coding::PositionModel& model,
                              const std::vector<int32_t>& values, int32_t split) {
  const auto n = static_cast<int32_t>(values.size());
  const coding::SplitTable table = coding::make_split_table(model);
  coding::PagedBytes streams[2];
  coding::ChannelEncoder state[2];
  coding::ChannelEncoder* encoders[2] = {&state[0], &state[1]};
  for (int c = 0; c < 2; ++c) coding::start_encoder(state[c], streams[c]);
  const int32_t* first_block[2] = {values.data(), values.data()};
  coding::encode_block_pair(table, encoders, first_block, 0, split);
  for (int c = 0; c < 2; ++c) coding::flush_encoder_window(state[c]);
  const int32_t* second_block[2] = {values.data() + split, values.data() + split};
  coding::encode_block_pair(table, encoders, second_block, split, n - split);
  for (int c = 0; c < 2; ++c) coding::finish_encoder(state[c], n);
  EXPECT_EQ(streams[1].to_vector(), streams[0].to_vector());
  return streams[0].to_vector();
}

TEST(EncodeChannel, CarriesCrossTheWindowFlush) {
  // The streams of CarryIntoAnEarlierByte and CarryThroughSeveralFFBytes, with
  // the window flushed after every value: some flush falls between where a
  // carry arises and the byte it ends in, some where it is still pending in low.
  struct Case {
    coding::PositionModel model;
    std::vector<int32_t> values;
    Bytes stream;
  };
  const Case kCases[] = {
      {model_from_counts({1, -1}),
       {0, 0, -1, -2, 0},
       {0xAA, 0xAD, 0x17, 0x55, 0x0C, 0x6C, 0x00, 0x00, 0x00}},
      {uniform_model(float_from_bits(0x3EAAAAAA)),
       {0, -2, -3, -1, -3, -3, 1, 3, -1, -2, -3},
       {0x14, 0xCD, 0xEA, 0x00, 0x00, 0x16, 0xDC, 0xDD, 0x0A, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : kCases) {
    for (int32_t split = 1; split < static_cast<int32_t>(c.values.size()); ++split) {
      SCOPED_TRACE(testing::Message() << c.values.size() << " values, flushed after " << split);
      EXPECT_EQ(encode_with_flush_after(c.model, c.values, split), c.stream);
    }
  }
}

// The stream assembled from shares: values[1..] as symbols, cut into blocks
// at the symbol indices in cuts; the chain walked block by block, each block
// coded from low = 0 and its range, the shares joined in order, then each
// block checked from its place in the final stream (damaged: a byte of it
// flipped first). rewritten[k]: how many bytes before block k's start its
// join changed (a carry back into them); final[k]: the bytes final after it.
struct JoinedBlocks {
  Bytes stream;
  std::vector<int> rewritten;
  std::vector<uint64_t> final;
  std::vector<bool> checked;
};

JoinedBlocks join_blocks(const coding::PositionModel& model, const std::vector<int32_t>& values,
                         std::vector<std::size_t> cuts, std::size_t damaged = SIZE_MAX) {
  const coding::SplitTable table = coding::make_split_table(model);
  std::vector<uint8_t> symbols(values.size() * coding::kModelPositions);
  const std::size_t count = coding::expand_symbols(
      values.data() + 1, static_cast<int32_t>(values.size()) - 1, symbols.data());
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(count);
  coding::PagedBytes bytes;
  coding::JoinedStream stream;
  coding::start_joined_stream(stream, bytes);
  JoinedBlocks joined;
  uint32_t range = 0xFFFFFFFFu;
  struct Placed {
    std::size_t from, to;
    uint64_t offset;
    uint32_t body_bytes, low_before;
    std::vector<uint32_t> splits;
  };
  std::vector<Placed> placed;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const std::size_t from = cuts[k], to = cuts[k + 1];
    const uint32_t range_before = range;
    EXPECT_EQ(coding::walk_range_chain(table, symbols.data() + from, to - from, range), to - from);
    std::vector<uint16_t> window(to - from + 1);
    std::vector<uint32_t> splits(to - from);
    Bytes share(to - from + 4);
    const coding::BlockShare made =
        coding::encode_share(table, symbols.data() + from, to - from, range_before, window.data(),
                             splits.data(), share.data());
    EXPECT_EQ(made.coded, to - from);
    EXPECT_EQ(made.range_after, range);  // the chain's end
    const Bytes before = bytes.to_vector();
    const uint64_t offset = coding::joined_body_bytes(stream);
    const uint32_t low_before =
        coding::join_share(stream, share.data(), made.body_bytes, made.range_after);
    const Bytes after = bytes.to_vector();
    int rewritten = 0;
    for (uint64_t i = 0; i < offset; ++i) rewritten += before[i] != after[i] ? 1 : 0;
    joined.rewritten.push_back(rewritten);
    joined.final.push_back(coding::final_bytes(stream));
    placed.push_back({from, to, offset, made.body_bytes, low_before, splits});
  }
  const uint8_t tail[3] = {0, 0, 0};
  bytes.append(tail, 3);
  joined.stream = bytes.to_vector();
  if (damaged < joined.stream.size()) joined.stream[damaged] ^= 0x40;
  for (const Placed& block : placed) {
    const auto begin = joined.stream.begin() + static_cast<std::ptrdiff_t>(block.offset);
    Bytes final_bytes(begin, begin + static_cast<std::ptrdiff_t>(block.body_bytes + 4));
    final_bytes.push_back(0);  // read, not used
    joined.checked.push_back(coding::check_share(symbols.data() + block.from, block.splits.data(),
                                                 block.to - block.from, block.low_before,
                                                 final_bytes.data()) == block.to - block.from);
  }
  return joined;
}

TEST(Shares, JoinToTheSerialStreamWithACarryThroughFFBytesAcrossABlock) {
  // CarryThroughSeveralFFBytes: 0 -2 -3 -1 -3 -3 1 3 -1 -2 -3 codes as 27
  // symbols (value 0 is not coded); the last, the stop of the last value,
  // carries into the body 14 CD E9 FF FF: 14 CD EA 00 00. Cut before that
  // symbol, the first block's share leaves that body and low CD 09 FE 00;
  // the second block's share (the one symbol, from low = 0) adds to that
  // low, which overflows, and the carry walks back through the two 0xFF
  // bytes of the first block's body into E9. Every other cut gives the same
  // bytes too (cut after 24 or 25 symbols, the carry passes the low's top
  // digit 0xFF and the body's one 0xFF).
  const coding::PositionModel model = uniform_model(float_from_bits(0x3EAAAAAA));
  const std::vector<int32_t> values = {0, -2, -3, -1, -3, -3, 1, 3, -1, -2, -3};
  const Bytes want = {0x14, 0xCD, 0xEA, 0x00, 0x00, 0x16, 0xDC, 0xDD, 0x0A, 0x00, 0x00, 0x00};
  const JoinedBlocks at_the_carry = join_blocks(model, values, {26});
  EXPECT_EQ(at_the_carry.stream, want);
  // E9 FF FF before the second block's start became EA 00 00.
  EXPECT_EQ(at_the_carry.rewritten, (std::vector<int>{0, 3}));
  // 14 CD are final before the carry (E9 may still take one); after it the
  // whole body is, the interval left lying below the next carry.
  EXPECT_EQ(at_the_carry.final, (std::vector<uint64_t>{2, 5}));
  EXPECT_EQ(at_the_carry.checked, (std::vector<bool>{true, true}));
  for (std::size_t cut = 0; cut <= 27; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(join_blocks(model, values, {cut}).stream, want);
  }
  // Blocks of one symbol each, and of none between them.
  std::vector<std::size_t> every;
  for (std::size_t cut = 1; cut < 27; ++cut) every.insert(every.end(), {cut, cut});
  const JoinedBlocks tiny = join_blocks(model, values, every);
  EXPECT_EQ(tiny.stream, want);
  EXPECT_EQ(tiny.checked, std::vector<bool>(tiny.checked.size(), true));
  // A byte of the first block's body damaged: its check fails, the second
  // block's, which reads only the bytes after it, does not.
  const JoinedBlocks damaged = join_blocks(model, values, {26}, 1);
  EXPECT_EQ(damaged.checked, (std::vector<bool>{false, true}));
}

TEST(SplitPoint, RoundsTheProductToDoubleBeforeTruncating) {
  // The exact product is 1426063275.99999994; rounded to double it is 1426063276.
  EXPECT_EQ(coding::split_point(0xFF000003u, float_from_bits(0x3EAAAAAA)), 1426063276u);
  // At the smallest stop probability a range of 512 splits at 255 and leaves 2.
  EXPECT_EQ(coding::split_point(512, float_from_bits(0x3EFFEC57)), 255u);
}

TEST(EncodeChannel, ImprobableStopsNeverExhaustTheRange) {
  // Every position gives the stop its smallest probability, and every value
  // is a lone stop: range keeps dropping to 2 and being shifted back up.
  const coding::PositionModel model = uniform_model(float_from_bits(0x3EFFEC57));
  std::vector<int32_t> values(2000, 0);
  const Bytes stream = encode(model, values);
  EXPECT_EQ(stream.size(), 1999u + 7u);  // one body byte per symbol, no more
  EXPECT_EQ(verify(model, values, stream).count, 1996);
}

TEST(EncodeChannel, RangeOfExactly2To24IsNotRenormalised) {
  // At position 0, p = 2^-8 (1 + 2^-23) splits the full range at x = 2^24 + 1,
  // so the first bit symbol 1 (value 1, code 11) leaves range = x - 1 = 2^24:
  // not below 2^24, so neither coder shifts there. Stream from an independent
  // coder in Python.
  coding::PositionModel model = uniform_model(float_from_bits(0x3EAAAAAA));
  model.entries[0].bit_probability = float_from_bits(0x3B800001);
  ASSERT_EQ(coding::split_point(0xFFFFFFFFu, model.entries[0].bit_probability), (1u << 24) + 1);
  const std::vector<int32_t> values = {0, 1, 0, -1, 2, -3, 1, 0};
  const Bytes want = {0x01, 0xAB, 0x8D, 0xE9, 0xF2, 0x9B,  // body
                      0x0E, 0xDE, 0x22, 0x18,              // low
                      0x00, 0x00, 0x00};                   // tail
  const Bytes stream = encode(model, values);
  EXPECT_EQ(stream, want);
  Bytes reference_stream;
  reference::encode_channel(model, values.data(), static_cast<int32_t>(values.size()),
                            reference_stream);
  EXPECT_EQ(reference_stream, want);
  // Both decoders, and the straightforward one, follow the same range.
  const coding::Verification decoded = verify(model, values, want);
  EXPECT_EQ(decoded.mismatch_index, 0);
  EXPECT_EQ(decoded.count, 4);
  EXPECT_EQ(check_behind(model, values, values).mismatch_index, 0);
  EXPECT_EQ(reference::verify_channel(model, values.data(), static_cast<int32_t>(values.size()),
                                      static_cast<int32_t>(values.size()), want.data(), want.size())
                .mismatch_index,
            0);
}

TEST(EncodeChannel, EmptyIntervalEndsTheChannel) {
  // From the full range, bit symbols at the smallest probability split at
  // 644223, 24737, 949, 36 and 1, leaving range 0; the sixth meets x = 0.
  // 32 maps to code 1000001: six bit symbols, then the stop.
  const coding::PositionModel model = model_from_counts({});
  struct Case {
    std::vector<int32_t> values;
    int32_t coded_end;
    int32_t count;
  };
  const Case kCases[] = {
      {{0, 32}, 1, 1},                    // the first coded value
      {{0, 0, 0, 32, 0, 0, 0, 0}, 3, 3},  // within the compared values
      {{0, 0, 0, 0, 0, 0, 0, 32}, 7, 7},  // among the last three
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.coded_end);
    const auto n = static_cast<int32_t>(c.values.size());
    Bytes stream;
    const coding::EncodedChannel encoded =
        coding::encode_channel(model, c.values.data(), n, stream);
    EXPECT_EQ(encoded.coded_end, c.coded_end);
    const coding::Verification verification = verify(model, c.values, stream, encoded.coded_end);
    EXPECT_EQ(verification.count, c.count);
    EXPECT_EQ(verification.mismatch_index, 0);
  }
}

TEST(VerifyChannel, CountsAndMismatchesIncludingTheLastThree) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> magnitude(1, 300);
  std::vector<int32_t> values(40);
  for (int32_t& v : values) v = (random() & 1) != 0 ? magnitude(random) : -magnitude(random);
  coding::PositionModel model{};
  for (std::size_t i = 22; i + 1 < values.size(); ++i) coding::count_value(model, values[i]);
  coding::finish_model(model);
  const Bytes stream = encode(model, values);

  struct Case {
    int32_t changed_index;  // 0: nothing changed
    int32_t count;
    int32_t mismatch;
  };
  constexpr Case kCases[] = {
      {0, 36, 0},    // all match: n - 4
      {5, 5, 5},     // first difference
      {36, 36, 36},  // a difference at n - 4 gives the same count as a match
      {37, 36, 37},  // the last three are compared too, without changing the count
      {38, 36, 38}, {39, 36, 39},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.changed_index);
    std::vector<int32_t> expected = values;
    // v and -v have codes of one length (2|v| + 1 and 2|v|), so the expected
    // values still make as many symbols as were coded, as the check requires.
    if (c.changed_index != 0) {
      expected[static_cast<std::size_t>(c.changed_index)] *= -1;
    }
    const coding::Verification decoded = verify(model, expected, stream);
    EXPECT_EQ(decoded.count, c.count);
    EXPECT_EQ(decoded.mismatch_index, c.mismatch);
    const coding::Verification checked = check_behind(model, values, expected);
    EXPECT_EQ(checked.count, c.count);
    EXPECT_EQ(checked.mismatch_index, c.mismatch);
  }
}

TEST(VerifyChannel, ShortRecordingsCountOneWhateverMatches) {
  const coding::PositionModel model = model_from_counts({});
  for (int32_t n = 2; n <= 5; ++n) {
    const std::vector<int32_t> values(static_cast<std::size_t>(n), 1);
    const Bytes stream = encode(model, values);
    std::vector<int32_t> wrong = values;
    wrong[1] = 2;
    EXPECT_EQ(verify(model, values, stream).count, 1);
    const coding::Verification verification = verify(model, wrong, stream);
    EXPECT_EQ(verification.count, 1);
    EXPECT_EQ(verification.mismatch_index, 1);
  }
}

TEST(VerifyChannel, DamagedStreamIsCaughtWithoutReadingPastIt) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> wide(-5000, 5000);
  std::vector<int32_t> values(500);
  for (int32_t& v : values) v = wide(random);
  const coding::PositionModel model = model_from_counts(values);
  const Bytes stream = encode(model, values);
  for (std::size_t at = 0; at + 7 < stream.size(); at += 37) {
    Bytes damaged = stream;
    damaged[at] ^= 0x55;
    // Cut the stream short as well: reads past the end must not happen.
    damaged.resize(damaged.size() - 7);
    EXPECT_NE(verify(model, values, damaged).mismatch_index, 0) << at;
  }
}

TEST(RatioLine, SixDecimalsWithTiesRoundedUp) {
  struct Case {
    uint64_t bytes;
    int32_t n;
    const char* text;
  };
  constexpr Case kCases[] = {
      {1000, 2000, " 0.250000"},
      {45, 64, " 0.351563"},  // 0.3515625 exactly: a tie, rounded up
      {45 * 4, 256, " 0.351563"},
      {47, 64, " 0.367188"},  // 0.3671875: tie, up (printf would give ...187)
      {8, 3, " 1.333333"},
      {7, 2000000000, " 0.000000"},  // 1.75e-9
      {1, 1000000, " 0.000000"},     // the double nearest 5e-7 lies just below it
      {3, 2, " 0.750000"},
      {31, 2, " 7.750000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::output::format_fixed6_half_up(measure::compression_ratio(c.bytes, c.n)), c.text);
  }
  // Rounding is judged on the exact binary value, not on the decimal it was
  // written as: the double nearest 0.0000005 lies just below it, the next one up above.
  EXPECT_EQ(app::output::format_fixed6_half_up(0.0000005), " 0.000000");
  EXPECT_EQ(app::output::format_fixed6_half_up(0x1.0c6f7a0b5ed8ep-21), " 0.000001");
  EXPECT_EQ(app::output::format_fixed6_half_up(0.0), " 0.000000");
  EXPECT_EQ(app::output::format_fixed6_half_up(0.9999995), " 1.000000");  // rounds into the units
  EXPECT_EQ(app::output::format_fixed6_half_up(12.9999995), " 12.999999");
}

}  // namespace
