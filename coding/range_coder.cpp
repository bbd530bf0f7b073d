// range_coder.cpp - the 32-bit binary range coder and its verifying decoder.
#include "coding/range_coder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/check.h"

namespace coding {
namespace {

__extension__ typedef unsigned __int128 Uint128;

}  // namespace

namespace {

// x = truncate_to_int32(range * p): the product is below 2^31 and never NaN,
// so the truncation is a plain conversion; p is the float widened to double.
inline uint32_t fast_split(uint32_t range, double probability) {
  return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(range) * probability));
}

inline int code_bits(uint32_t code) { return 32 - __builtin_clz(code); }

// Moves the top byte of low out: held back while a carry can still reach it.
inline void shift_low(ChannelEncoder& e) {
  if (static_cast<uint32_t>(e.low) < 0xFF000000u || (e.low >> 32) != 0) {
    const auto carry = static_cast<uint32_t>(e.low >> 32);
    if (e.has_cache) e.stream->push_back(static_cast<uint8_t>(e.cache + carry));
    for (; e.pending_ff > 0; --e.pending_ff) {
      e.stream->push_back(static_cast<uint8_t>(0xFFu + carry));
    }
    e.cache = static_cast<uint32_t>(e.low >> 24) & 0xFFu;
    e.has_cache = true;
  } else {
    ++e.pending_ff;  // 0xFF: a later carry would turn it into 0x00
  }
  e.low = (e.low & 0x00FFFFFFu) << 8;
}

struct EncoderLane {
  ChannelEncoder* encoder;
  const int32_t* values;
  int32_t first;
  int32_t k;
  int32_t count;
  uint32_t code;
  int last;  // position of the stop symbol
  int j;
};

inline void load_value(EncoderLane& lane) {
  if (lane.k < lane.count) {
    lane.code = map_to_code(lane.values[lane.k]);
    lane.last = code_bits(lane.code) - 1;
    lane.j = 0;
  }
}

// Codes one symbol of the lane's current value.
inline void encode_symbol(const double* probability, EncoderLane& lane) {
  ChannelEncoder& e = *lane.encoder;
  const uint32_t x = fast_split(e.range, probability[lane.j]);
  const bool stop = lane.j == lane.last;
  if (!stop && x == 0) {  // empty sub-interval: this bit cannot be coded
    e.coded_end = lane.first + lane.k;
    lane.k = lane.count;
    return;
  }
  const uint32_t bit = (lane.code >> lane.j) & 1u;
  const uint32_t x2 = 2 * x;
  const uint32_t share = stop ? x2 : (bit != 0 ? x : 0u);
  e.range = stop ? e.range - x2 : x - 1;
  e.low += share;
  if (e.range < (1u << 24)) {
    shift_low(e);
    e.range <<= 8;
  }
  if (stop) {
    ++lane.k;
    load_value(lane);
  } else {
    ++lane.j;
  }
}

EncoderLane make_encoder_lane(ChannelEncoder* encoder, const int32_t* values, int32_t first,
                              int32_t count) {
  EncoderLane lane{encoder, values, first, first == 0 ? 1 : 0, count, 0, 0, 0};
  if (encoder->coded_end != 0) lane.k = count;
  for (int32_t k = lane.k; k < count; ++k) common::check(fits_model(values[k]));
  load_value(lane);
  return lane;
}

struct DecoderLane {
  ChannelDecoder* decoder;
  const int32_t* values;
  int32_t first;
  int32_t k;
  int32_t count;
  uint32_t acc;
  int j;
};

inline uint32_t next_byte(ChannelDecoder& d) {
  // Past the end a correct stream is never read; a damaged one reads zeros.
  return d.in < d.stream_size ? d.stream[d.in++] : 0u;
}

inline void decode_symbol(const double* probability, DecoderLane& lane) {
  ChannelDecoder& d = *lane.decoder;
  const uint32_t x = fast_split(d.range, probability[lane.j]);
  const uint32_t x2 = 2 * x;
  const bool stop = d.code >= x2;
  const bool one = d.code >= x;  // bit symbol 1 or the stop
  const uint32_t taken = stop ? x2 : (one ? x : 0u);
  d.range = stop ? d.range - x2 : x - 1;
  d.code -= taken;
  lane.acc |= static_cast<uint32_t>(one) << lane.j;
  if (d.range < (1u << 24)) {
    d.code = (d.code << 8) | next_byte(d);
    d.range <<= 8;
  }
  if (stop) {
    if (value_from_code(lane.acc) != lane.values[lane.k]) {
      d.mismatch = lane.first + lane.k;
      lane.k = lane.count;
      return;
    }
    ++lane.k;
    lane.acc = 0;
    lane.j = 0;
  } else if (++lane.j == kModelPositions) {  // no stop symbol where one must be
    d.mismatch = lane.first + lane.k;
    lane.k = lane.count;
  }
}

DecoderLane make_decoder_lane(ChannelDecoder* decoder, const int32_t* values, int32_t first,
                              int32_t count) {
  DecoderLane lane{decoder, values, first, first == 0 ? 1 : 0, count, 0, 0};
  // Only values below the channel's end were coded.
  const int32_t limit = decoder->end - first;
  if (lane.count > limit) lane.count = limit < 0 ? 0 : limit;
  if (decoder->mismatch != 0) lane.count = 0;
  return lane;
}

}  // namespace

SplitTable make_split_table(const PositionModel& model) {
  SplitTable table{};
  for (int j = 0; j < kModelPositions; ++j) {
    table.probability[j] = static_cast<double>(model.entries[j].bit_probability);
  }
  return table;
}

void start_encoder(ChannelEncoder& encoder, std::vector<uint8_t>& stream) {
  encoder = ChannelEncoder{};
  stream.clear();
  encoder.stream = &stream;
}

void encode_block_pair(const SplitTable& table, ChannelEncoder* encoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count) {
  const double* probability = table.probability;
  EncoderLane a = make_encoder_lane(encoders[0], values[0], first, count);
  EncoderLane b = make_encoder_lane(encoders[1], values[1], first, count);
  // Two independent chains: each one's multiply and truncation overlap the other's.
  while (a.k < a.count && b.k < b.count) {
    encode_symbol(probability, a);
    encode_symbol(probability, b);
  }
  while (a.k < a.count) encode_symbol(probability, a);
  while (b.k < b.count) encode_symbol(probability, b);
}

void finish_encoder(ChannelEncoder& e, int32_t n) {
  const auto carry = static_cast<uint32_t>(e.low >> 32);
  if (e.has_cache) e.stream->push_back(static_cast<uint8_t>(e.cache + carry));
  for (; e.pending_ff > 0; --e.pending_ff) e.stream->push_back(static_cast<uint8_t>(0xFFu + carry));
  e.has_cache = false;
  const auto low = static_cast<uint32_t>(e.low);
  for (int shift = 24; shift >= 0; shift -= 8) {
    e.stream->push_back(static_cast<uint8_t>(low >> shift));
  }
  e.stream->insert(e.stream->end(), kTailBytes, 0);
  if (e.coded_end == 0) e.coded_end = n;
}

void start_decoder(ChannelDecoder& decoder, const uint8_t* stream, uint64_t stream_size,
                   int32_t coded_end) {
  decoder = ChannelDecoder{};
  decoder.stream = stream;
  decoder.stream_size = stream_size;
  decoder.end = coded_end;
  for (int i = 0; i < 4; ++i) decoder.code = (decoder.code << 8) | next_byte(decoder);
}

void decode_block_pair(const SplitTable& table, ChannelDecoder* decoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count) {
  const double* probability = table.probability;
  DecoderLane a = make_decoder_lane(decoders[0], values[0], first, count);
  DecoderLane b = make_decoder_lane(decoders[1], values[1], first, count);
  while (a.k < a.count && b.k < b.count) {
    decode_symbol(probability, a);
    decode_symbol(probability, b);
  }
  while (a.k < a.count) decode_symbol(probability, a);
  while (b.k < b.count) decode_symbol(probability, b);
}

Verification finish_decoder(const ChannelDecoder& decoder, int32_t n) {
  const int32_t limit = n - 4 > 1 ? n - 4 : 1;
  int32_t count = decoder.end < n ? decoder.end : limit;
  if (decoder.mismatch != 0 && decoder.mismatch <= limit) count = decoder.mismatch;
  return Verification{count, decoder.mismatch};
}

EncodedChannel encode_channel(const PositionModel& model, const int32_t* values, int32_t n,
                              std::vector<uint8_t>& stream) {
  common::check(n >= 2);
  const SplitTable table = make_split_table(model);
  ChannelEncoder encoder;
  ChannelEncoder idle;
  std::vector<uint8_t> idle_stream;
  start_encoder(encoder, stream);
  start_encoder(idle, idle_stream);
  idle.coded_end = n;  // takes no part
  ChannelEncoder* encoders[2] = {&encoder, &idle};
  const int32_t* const block_values[2] = {values, values};
  encode_block_pair(table, encoders, block_values, 0, n);
  finish_encoder(encoder, n);
  return EncodedChannel{encoder.coded_end};
}

Verification verify_channel(const PositionModel& model, const int32_t* values, int32_t n,
                            int32_t coded_end, const uint8_t* stream, uint64_t stream_size) {
  common::check(n >= 2 && coded_end >= 1 && coded_end <= n);
  const SplitTable table = make_split_table(model);
  ChannelDecoder decoder;
  ChannelDecoder idle;
  start_decoder(decoder, stream, stream_size, coded_end);
  start_decoder(idle, stream, 0, 0);  // takes no part
  ChannelDecoder* decoders[2] = {&decoder, &idle};
  const int32_t* const block_values[2] = {values, values};
  decode_block_pair(table, decoders, block_values, 0, n);
  return finish_decoder(decoder, n);
}

double compression_ratio(uint64_t stream_bytes, int32_t n) {
  return static_cast<double>(stream_bytes) * 0.5 / static_cast<double>(n);
}

std::string format_fixed6_half_up(double value) {
  common::check(value >= 0.0 && value < 0x1p40);
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased_exponent = static_cast<int>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // value = mantissa * 2^exponent exactly.
  const uint64_t mantissa = biased_exponent == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const int exponent = biased_exponent == 0 ? -1074 : biased_exponent - 1075;

  // millionths = round_half_up(mantissa * 10^6 * 2^exponent), in exact integers.
  const Uint128 scaled = static_cast<Uint128>(mantissa) * 1000000u;  // below 2^73
  Uint128 millionths;
  if (exponent >= 0) {
    millionths = scaled << exponent;  // exponent < 40 here
  } else if (-exponent >= 127) {
    millionths = 0;  // below 2^-54: far under half a millionth
  } else {
    const int shift = -exponent;
    const Uint128 remainder = scaled & ((Uint128{1} << shift) - 1);
    millionths = (scaled >> shift) + (remainder >= (Uint128{1} << (shift - 1)) ? 1 : 0);
  }
  const uint64_t whole = static_cast<uint64_t>(millionths / 1000000u);
  const unsigned part = static_cast<unsigned>(millionths % 1000000u);
  char text[48];
  std::snprintf(text, sizeof text, " %" PRIu64 ".%06u", whole, part);
  return text;
}

std::string ratio_line(uint64_t stream_bytes, int32_t n) {
  return "Compression ratio " + format_fixed6_half_up(compression_ratio(stream_bytes, n)) + "\n";
}

}  // namespace coding
