// range_coder.cpp - the 32-bit binary range coder and its verifying decoder.
#include "coding/range_coder.h"

#include <algorithm>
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

// map_to_code without a branch on the sign: 2v + 1 for v >= 0, -2v below.
inline uint32_t code_of(int32_t v) {
  const auto bits = static_cast<uint32_t>(v);
  return ((bits << 1) ^ (0u - (bits >> 31))) + 1u;
}

inline uint32_t select(bool condition, uint32_t if_true, uint32_t if_false) {
  const uint32_t mask = 0u - static_cast<uint32_t>(condition);
  return (if_true & mask) | (if_false & ~mask);
}

// Adds a carry to the last byte of the stream, walking back through 0xFF
// bytes; it never passes the start.
void carry_into(PagedBytes& stream) {
  for (uint64_t at = stream.size(); at-- > 0;) {
    if (++stream[at] != 0) break;
  }
}

// Settles the window's carries (backwards) and moves its bytes to the stream.
//   IN  last_carry  a carry into the window's last byte (from the final low)
void flush_window(ChannelEncoder& e, uint32_t last_carry) {
  std::vector<uint8_t> bytes(e.out);
  uint32_t overflow = last_carry;
  for (uint32_t k = e.out; k-- > 0;) {
    const uint32_t total = (e.window[k] & 0xFFu) + overflow;
    bytes[k] = static_cast<uint8_t>(total);
    // What passes this byte, and the carry noted with it, go to the one before.
    overflow = (total >> 8) + (e.window[k] >> 8);
  }
  // The interval never lets two carries reach one byte, so overflow is 0 or 1.
  if (overflow != 0) carry_into(*e.stream);
  e.stream->append(bytes.data(), e.out);
  e.out = 0;
}

// A channel's encoder state in locals while a block is coded: the compiler
// cannot keep it in registers through the byte stores if it lives behind a
// pointer.
struct EncoderLane {
  ChannelEncoder* encoder;
  const int32_t* values;
  int32_t first;
  int32_t k;
  int32_t count;
  int j;
  uint64_t low;
  uint32_t range;
  uint32_t out;
  uint16_t* window;
  uint32_t* splits;  // where to record each symbol's split, or nullptr
  std::size_t recorded;
  uint64_t renorms;
};

void save(EncoderLane& lane) {
  lane.encoder->low = lane.low;
  lane.encoder->range = lane.range;
  lane.encoder->out = lane.out;
}

// Codes one symbol of the lane's current value; no branch on the data
// except the (never taken in practice) empty interval.
template <bool kRecord>
inline void encode_symbol(const double* probability, EncoderLane& lane) {
  const uint32_t code = code_of(lane.values[lane.k]);
  const int j = lane.j;
  const bool stop = j == code_bits(code) - 1;
  const uint32_t x = fast_split(lane.range, probability[j]);
  if (!stop && x == 0) {  // empty sub-interval: this bit cannot be coded
    lane.encoder->coded_end = lane.first + lane.k;
    lane.k = lane.count;
    return;
  }
  const uint32_t bit_mask = 0u - ((code >> j) & 1u);
  const uint32_t x2 = 2 * x;
  const uint32_t share = select(stop, x2, x & bit_mask);
  const uint32_t range = select(stop, lane.range - x2, x - 1);
  const uint64_t low = lane.low + share;
  const auto renorm = static_cast<uint32_t>(range < (1u << 24));
  // The byte is written either way; out only moves on when it counts.
  lane.window[lane.out] = static_cast<uint16_t>(low >> 24);  // the byte and the carry
  lane.out += renorm;
  if (kRecord) {
    lane.splits[lane.recorded++] = x | (renorm << 31);
    lane.renorms += renorm;
  }
  const uint32_t shift = renorm << 3;
  // Shifting out the top byte drops it and the carry above it; without the
  // step, low keeps its 33 bits.
  lane.low = (low << shift) & (0x1FFFFFFFFull >> renorm);
  lane.range = range << shift;
  lane.k += static_cast<int32_t>(stop);
  lane.j = (j + 1) & -static_cast<int>(!stop);
}

EncoderLane make_encoder_lane(ChannelEncoder* encoder, const int32_t* values, int32_t first,
                              int32_t count) {
  EncoderLane lane{encoder,
                   values,
                   first,
                   first == 0 ? 1 : 0,
                   count,
                   0,
                   encoder->low,
                   encoder->range,
                   encoder->out,
                   encoder->window.data(),
                   nullptr,
                   0,
                   0};
  if (encoder->coded_end != 0) lane.k = count;
  for (int32_t k = lane.k; k < count; ++k) common::check(fits_model(values[k]));
  return lane;
}

void flush_lane(EncoderLane& lane) {
  save(lane);
  flush_window(*lane.encoder, 0);
  lane.out = 0;
}

// Runs while the lane has values and window room for one more byte.
inline bool encoder_ready(const EncoderLane& lane) {
  return lane.k < lane.count && lane.out < kCoderWindow;
}

template <bool kRecord>
void encode_lane_alone(const double* probability, EncoderLane& lane) {
  while (lane.k < lane.count) {
    if (lane.out == kCoderWindow) flush_lane(lane);
    while (encoder_ready(lane)) encode_symbol<kRecord>(probability, lane);
  }
  save(lane);
}

void refill_window(ChannelDecoder& d);

// A channel's decoder while it checks a block against recorded splits.
struct CheckLane {
  ChannelDecoder* decoder;
  const int32_t* values;
  int32_t first;
  int32_t k;
  int32_t count;
  int j;
  uint32_t code;
  uint32_t in;
  uint32_t limit;  // in may not reach this before the window is refilled
  const uint8_t* window;
  const uint32_t* splits;
  std::size_t next_split;
};

// Bytes of the window that may be read: all of it when the stream ends in
// it (zeros follow), else only the bytes it really holds.
uint32_t read_limit(const ChannelDecoder& d) {
  return d.window_start + d.window_length < d.stream_size ? d.window_length : kCoderWindow;
}

// Decodes one symbol: which sub-interval the code lies in, judged against
// the split the encoder used there, which is the split this decoder would
// compute, since its range has followed the same symbols.
inline void check_symbol(CheckLane& lane) {
  const uint32_t split = lane.splits[lane.next_split++];
  const uint32_t x = split & 0x7FFFFFFFu;
  const uint32_t renorm = split >> 31;
  const uint32_t value_code = code_of(lane.values[lane.k]);
  const bool last = lane.j == code_bits(value_code) - 1;
  const uint32_t sent = last ? 2u : (value_code >> lane.j) & 1u;
  // 0: bit symbol 0, 1: bit symbol 1, 2: the stop (unsigned comparisons).
  const uint32_t got =
      static_cast<uint32_t>(lane.code >= x) + static_cast<uint32_t>(lane.code >= 2 * x);
  if (got != sent) {
    lane.decoder->mismatch = lane.first + lane.k;
    lane.k = lane.count;
    return;
  }
  const uint32_t code = lane.code - x * got;
  const uint32_t byte = lane.window[lane.in];
  lane.in += renorm;
  const uint32_t shift = renorm << 3;
  lane.code = (code << shift) | (byte & (0u - renorm));
  lane.k += static_cast<int32_t>(last);
  lane.j = last ? 0 : lane.j + 1;
}

inline bool check_ready(const CheckLane& lane) {
  return lane.k < lane.count && lane.in < lane.limit;
}

void refill_check_lane(CheckLane& lane) {
  ChannelDecoder& d = *lane.decoder;
  d.code = lane.code;
  d.in = lane.in;
  refill_window(d);
  lane.in = 0;
  lane.limit = read_limit(d);
}

void check_lane_alone(CheckLane& lane) {
  while (lane.k < lane.count) {
    if (lane.in >= lane.limit) refill_check_lane(lane);
    while (check_ready(lane)) check_symbol(lane);
  }
  lane.decoder->code = lane.code;
  lane.decoder->in = lane.in;
}

CheckLane make_check_lane(ChannelDecoder* decoder, const int32_t* values, int32_t first,
                          int32_t count, const uint32_t* splits) {
  CheckLane lane{decoder,
                 values,
                 first,
                 first == 0 ? 1 : 0,
                 count,
                 0,
                 decoder->code,
                 decoder->in,
                 read_limit(*decoder),
                 decoder->window.data(),
                 splits,
                 0};
  const int32_t limit = decoder->end - first;
  if (lane.count > limit) lane.count = limit < 0 ? 0 : limit;
  if (decoder->mismatch != 0) lane.count = 0;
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
  uint32_t range;
  uint32_t code;
  uint32_t in;
  uint32_t window_length;
  const uint8_t* window;
};

// Moves the window on to the next unread byte.
void refill_window(ChannelDecoder& d) {
  d.window_start += d.in;
  d.in = 0;
  const uint64_t left = d.stream_size > d.window_start ? d.stream_size - d.window_start : 0;
  d.window_length = static_cast<uint32_t>(left < kCoderWindow ? left : kCoderWindow);
  d.stream->read(d.window_start, d.window_length, d.window.data());
  std::fill(d.window.begin() + d.window_length, d.window.end(), 0);
}

void save(DecoderLane& lane) {
  lane.decoder->range = lane.range;
  lane.decoder->code = lane.code;
  lane.decoder->in = lane.in;
}

void refill_lane(DecoderLane& lane) {
  save(lane);
  refill_window(*lane.decoder);
  lane.in = lane.decoder->in;
  lane.window_length = lane.decoder->window_length;
}

inline void decode_symbol(const double* probability, DecoderLane& lane) {
  const uint32_t x = fast_split(lane.range, probability[lane.j]);
  const uint32_t x2 = 2 * x;
  const bool stop = lane.code >= x2;
  const bool one = lane.code >= x;  // bit symbol 1 or the stop
  const uint32_t taken = select(stop, x2, select(one, x, 0));
  const uint32_t range = select(stop, lane.range - x2, x - 1);
  const uint32_t code = lane.code - taken;
  lane.acc |= static_cast<uint32_t>(one) << lane.j;
  const auto renorm = static_cast<uint32_t>(range < (1u << 24));
  // Past the end of the stream the window holds zeros and in stays put.
  const uint32_t byte = lane.window[lane.in];
  lane.in += renorm & static_cast<uint32_t>(lane.in < lane.window_length);
  const uint32_t shift = renorm << 3;
  lane.code = (code << shift) | (byte & (0u - renorm));
  lane.range = range << shift;
  if (stop) {
    if (value_from_code(lane.acc) != lane.values[lane.k]) {
      lane.decoder->mismatch = lane.first + lane.k;
      lane.k = lane.count;
      return;
    }
    ++lane.k;
    lane.acc = 0;
    lane.j = 0;
  } else if (++lane.j == kModelPositions) {  // no stop symbol where one must be
    lane.decoder->mismatch = lane.first + lane.k;
    lane.k = lane.count;
  }
}

DecoderLane make_decoder_lane(ChannelDecoder* decoder, const int32_t* values, int32_t first,
                              int32_t count) {
  DecoderLane lane{decoder,
                   values,
                   first,
                   first == 0 ? 1 : 0,
                   count,
                   0,
                   0,
                   decoder->range,
                   decoder->code,
                   decoder->in,
                   decoder->window_length,
                   decoder->window.data()};
  // Only values below the channel's end were coded.
  const int32_t limit = decoder->end - first;
  if (lane.count > limit) lane.count = limit < 0 ? 0 : limit;
  if (decoder->mismatch != 0) lane.count = 0;
  return lane;
}

inline bool decoder_ready(const DecoderLane& lane) {
  return lane.k < lane.count && lane.in < kCoderWindow;
}

void decode_lane_alone(const double* probability, DecoderLane& lane) {
  while (lane.k < lane.count) {
    if (lane.in == kCoderWindow) refill_lane(lane);
    while (decoder_ready(lane)) decode_symbol(probability, lane);
  }
  save(lane);
}

}  // namespace

void PagedBytes::append(const uint8_t* bytes, uint64_t count) {
  while (count > 0) {
    const uint64_t offset = size_ & (kPageSize - 1);
    if (offset == 0 && (size_ >> kPageBits) == pages_.size()) {
      // Left uninitialised: a page costs memory only as it is written.
      pages_.emplace_back(new uint8_t[kPageSize]);
    }
    const uint64_t piece = count < kPageSize - offset ? count : kPageSize - offset;
    std::memcpy(pages_[size_ >> kPageBits].get() + offset, bytes, piece);
    size_ += piece;
    bytes += piece;
    count -= piece;
  }
}

void PagedBytes::read(uint64_t at, uint64_t count, uint8_t* out) const {
  common::check(at + count <= size_);
  while (count > 0) {
    const uint64_t offset = at & (kPageSize - 1);
    const uint64_t piece = count < kPageSize - offset ? count : kPageSize - offset;
    std::memcpy(out, pages_[at >> kPageBits].get() + offset, piece);
    at += piece;
    out += piece;
    count -= piece;
  }
}

std::vector<uint8_t> PagedBytes::to_vector() const {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_);
  for_each_piece([&](const uint8_t* piece, uint64_t length) {
    bytes.insert(bytes.end(), piece, piece + length);
  });
  return bytes;
}

SplitTable make_split_table(const PositionModel& model) {
  SplitTable table{};
  for (int j = 0; j < kModelPositions; ++j) {
    table.probability[j] = static_cast<double>(model.entries[j].bit_probability);
  }
  return table;
}

void start_encoder(ChannelEncoder& encoder, PagedBytes& stream) {
  encoder = ChannelEncoder{};
  stream.clear();
  encoder.stream = &stream;
  encoder.window.assign(kCoderWindow + 1, 0);
}

namespace {

template <bool kRecord>
void encode_pair(const double* probability, EncoderLane& a, EncoderLane& b) {
  while (a.k < a.count && b.k < b.count) {
    if (a.out == kCoderWindow) flush_lane(a);
    if (b.out == kCoderWindow) flush_lane(b);
    // Two independent chains: each one's multiply and truncation overlap the
    // other's. Copies whose address is never taken, so that the recorded
    // splits (stored as uint32_t) cannot alias their state.
    EncoderLane la = a;
    EncoderLane lb = b;
    while (encoder_ready(la) && encoder_ready(lb)) {
      encode_symbol<kRecord>(probability, la);
      encode_symbol<kRecord>(probability, lb);
    }
    a = la;
    b = lb;
  }
  encode_lane_alone<kRecord>(probability, a);
  encode_lane_alone<kRecord>(probability, b);
}

}  // namespace

void encode_block_pair(const SplitTable& table, ChannelEncoder* encoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count,
                       SplitRecord* record) {
  EncoderLane a = make_encoder_lane(encoders[0], values[0], first, count);
  EncoderLane b = make_encoder_lane(encoders[1], values[1], first, count);
  if (record == nullptr) {
    encode_pair<false>(table.probability, a, b);
    return;
  }
  EncoderLane* lanes[2] = {&a, &b};
  for (int c = 0; c < 2; ++c) {
    // At most one split per symbol, at most kModelPositions symbols per value.
    const auto room = static_cast<std::size_t>(count) * kModelPositions;
    if (record->splits[c].size() < room) record->splits[c].resize(room);
    lanes[c]->splits = record->splits[c].data();
  }
  encode_pair<true>(table.probability, a, b);
  for (int c = 0; c < 2; ++c) {
    record->count[c] = lanes[c]->recorded;
    record->renorms[c] = lanes[c]->renorms;
  }
}

void finish_encoder(ChannelEncoder& e, int32_t n) {
  flush_window(e, static_cast<uint32_t>(e.low >> 32));  // the last carry: into the last byte
  const auto low = static_cast<uint32_t>(e.low);
  const uint8_t closing[kFlushBytes + kTailBytes] = {static_cast<uint8_t>(low >> 24),
                                                     static_cast<uint8_t>(low >> 16),
                                                     static_cast<uint8_t>(low >> 8),
                                                     static_cast<uint8_t>(low),
                                                     0,
                                                     0,
                                                     0};
  e.stream->append(closing, sizeof closing);
  if (e.coded_end == 0) e.coded_end = n;
}

void start_decoder(ChannelDecoder& decoder, const PagedBytes& stream, uint64_t stream_size,
                   int32_t coded_end) {
  decoder = ChannelDecoder{};
  decoder.stream = &stream;
  decoder.stream_size = stream_size < stream.size() ? stream_size : stream.size();
  decoder.end = coded_end;
  decoder.window.assign(kCoderWindow + 1, 0);
  refill_window(decoder);
  for (int i = 0; i < 4; ++i) {
    decoder.code = (decoder.code << 8) | decoder.window[decoder.in];
    decoder.in += static_cast<uint32_t>(decoder.in < decoder.window_length);
  }
}

void decode_block_pair(const SplitTable& table, ChannelDecoder* decoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count) {
  const double* probability = table.probability;
  DecoderLane a = make_decoder_lane(decoders[0], values[0], first, count);
  DecoderLane b = make_decoder_lane(decoders[1], values[1], first, count);
  while (a.k < a.count && b.k < b.count) {
    if (a.in == kCoderWindow) refill_lane(a);
    if (b.in == kCoderWindow) refill_lane(b);
    while (decoder_ready(a) && decoder_ready(b)) {
      decode_symbol(probability, a);
      decode_symbol(probability, b);
    }
  }
  decode_lane_alone(probability, a);
  decode_lane_alone(probability, b);
}

Verification finish_decoder(const ChannelDecoder& decoder, int32_t n) {
  const int32_t limit = n - 4 > 1 ? n - 4 : 1;
  int32_t count = decoder.end < n ? decoder.end : limit;
  if (decoder.mismatch != 0 && decoder.mismatch <= limit) count = decoder.mismatch;
  return Verification{count, decoder.mismatch};
}

void check_block_pair(ChannelDecoder* decoders[2], const int32_t* const values[2], int32_t first,
                      int32_t count, const SplitRecord& record) {
  CheckLane a = make_check_lane(decoders[0], values[0], first, count, record.splits[0].data());
  CheckLane b = make_check_lane(decoders[1], values[1], first, count, record.splits[1].data());
  while (a.k < a.count && b.k < b.count) {
    if (a.in >= a.limit) refill_check_lane(a);
    if (b.in >= b.limit) refill_check_lane(b);
    while (check_ready(a) && check_ready(b)) {
      check_symbol(a);
      check_symbol(b);
    }
  }
  check_lane_alone(a);
  check_lane_alone(b);
}

void flush_encoder_window(ChannelEncoder& encoder) { flush_window(encoder, 0); }

uint64_t settled_bytes(PagedBytes& stream) {
  uint64_t at = stream.size();
  while (at > 0 && stream[at - 1] == 0xFF) --at;
  return at == 0 ? 0 : at - 1;
}

uint64_t decoder_position(const ChannelDecoder& decoder) {
  return decoder.window_start + decoder.in;
}

void extend_decoder(ChannelDecoder& decoder, uint64_t stream_size) {
  decoder.stream_size = stream_size < decoder.stream->size() ? stream_size : decoder.stream->size();
}

EncodedChannel encode_channel(const PositionModel& model, const int32_t* values, int32_t n,
                              std::vector<uint8_t>& stream) {
  common::check(n >= 2);
  const SplitTable table = make_split_table(model);
  PagedBytes paged, idle_paged;
  ChannelEncoder encoder, idle;
  start_encoder(encoder, paged);
  start_encoder(idle, idle_paged);
  idle.coded_end = n;  // takes no part
  ChannelEncoder* encoders[2] = {&encoder, &idle};
  const int32_t* const block_values[2] = {values, values};
  encode_block_pair(table, encoders, block_values, 0, n);
  finish_encoder(encoder, n);
  stream = paged.to_vector();
  return EncodedChannel{encoder.coded_end};
}

Verification verify_channel(const PositionModel& model, const int32_t* values, int32_t n,
                            int32_t coded_end, const uint8_t* stream, uint64_t stream_size) {
  common::check(n >= 2 && coded_end >= 1 && coded_end <= n);
  const SplitTable table = make_split_table(model);
  PagedBytes paged, idle_paged;
  paged.append(stream, stream_size);
  ChannelDecoder decoder, idle;
  start_decoder(decoder, paged, stream_size, coded_end);
  start_decoder(idle, idle_paged, 0, 0);  // takes no part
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
