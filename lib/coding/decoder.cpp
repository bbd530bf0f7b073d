// decoder.cpp - the verifying decoders: the check right behind the encoder, and the full decoder.
#include "lib/coding/decoder.h"

#include <algorithm>

#include "lib/coding/coder_steps.h"
#include "lib/coding/lanes.h"
#include "lib/common/check.h"

namespace coding {
namespace {

using detail::check_room;
using detail::check_symbol;
using detail::CheckLane;
using detail::fast_split;
using detail::run_lane_pair;
using detail::select;
using detail::values_ended;

void refill_window(ChannelDecoder& d);

// Bytes of the window that may be read: those it holds and, when the stream
// ends in it, the zero after them (a refill then gives more zeros).
uint32_t read_limit(const ChannelDecoder& d) {
  return d.window_start + d.window_length < d.stream_size ? d.window_length : d.window_length + 1;
}

void refill_check_lane(ChannelDecoder& d, CheckLane& lane) {
  d.code = lane.code;
  d.in = lane.in;
  refill_window(d);
  lane.in = 0;
  lane.limit = read_limit(d);
  lane.window = d.window.data();  // the window may have grown
}

// Checks every symbol of both lanes. A lane stops at the first symbol that
// was not the one sent.
void check_lanes(ChannelDecoder* decoders[2], CheckLane lanes[2]) {
  run_lane_pair(
      lanes, [decoders](CheckLane& lane, int c) { detail::make_check_room(*decoders[c], lane); },
      [](const CheckLane& lane) { return check_room(lane); },
      [](CheckLane& lane) { return check_symbol(lane); });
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

// Moves the window on to the next unread byte. The window holds at most
// kCoderWindow bytes of the stream and a zero after them (where a decoder
// past the end of the stream stays); it is only as long as that needs.
void refill_window(ChannelDecoder& d) {
  d.window_start += d.in;
  d.in = 0;
  const uint64_t left = d.stream_size > d.window_start ? d.stream_size - d.window_start : 0;
  d.window_length = static_cast<uint32_t>(left < kCoderWindow ? left : kCoderWindow);
  if (d.window.size() < d.window_length + std::size_t{1}) d.window.resize(d.window_length + 1);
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
  lane.window = lane.decoder->window.data();  // the window may have grown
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

void start_decoder(ChannelDecoder& decoder, const PagedBytes& stream, uint64_t stream_size,
                   int32_t coded_end) {
  decoder = ChannelDecoder{};
  decoder.stream = &stream;
  decoder.stream_size = stream_size < stream.size() ? stream_size : stream.size();
  decoder.end = coded_end;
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
  detail::OpenCheckLane open[2];
  CheckLane lanes[2];
  for (int c = 0; c < 2; ++c) {
    open[c] = detail::open_check_lane(*decoders[c], values[c], first, count, record, c);
    lanes[c] = open[c].lane;
  }
  check_lanes(decoders, lanes);
  for (int c = 0; c < 2; ++c) detail::close_check_lane(*decoders[c], open[c], lanes[c]);
}

namespace detail {

OpenCheckLane open_check_lane(ChannelDecoder& d, const int32_t* values, int32_t first,
                              int32_t count, const SplitRecord& record, int c) {
  const int32_t skip = first == 0 ? 1 : 0;
  // Only values below the channel's end were coded.
  const int32_t below_end = std::min(count, d.end - first);
  const int32_t checked = d.mismatch != 0 || below_end <= skip ? 0 : below_end - skip;
  const uint8_t* symbols = nullptr;
  std::size_t symbol_count = 0;
  if (values != nullptr) {
    // The values are turned into symbols again here, from the caller's copy.
    const auto room = static_cast<std::size_t>(checked) * kModelPositions;
    if (d.symbols.size() < room) d.symbols.resize(room);
    symbols = d.symbols.data();
    symbol_count = expand_symbols(values + skip, checked, d.symbols.data());
  } else {
    // The encoder's own symbols: all the record's when every value of the
    // block is checked, else those of the first checked values.
    symbols = record.symbols[c].data();
    symbol_count = checked == count - skip ? record.count[c]
                                           : symbols_of_values(symbols, record.count[c], checked);
  }
  common::check(symbol_count <= record.count[c]);
  return OpenCheckLane{CheckLane{symbols, record.splits[c].data(), 0, symbol_count, d.code, d.in,
                                 read_limit(d), d.window.data()},
                       symbol_count, first + skip};
}

void make_check_room(ChannelDecoder& d, CheckLane& lane) {
  if (lane.in >= lane.limit) refill_check_lane(d, lane);
}

void close_check_lane(ChannelDecoder& d, const OpenCheckLane& open, const CheckLane& lane) {
  d.code = lane.code;
  d.in = lane.in;
  if (lane.end < open.symbol_count) {
    d.mismatch = open.first_value + values_ended(lane.symbols, lane.next);
  }
}

}  // namespace detail

uint64_t decoder_position(const ChannelDecoder& decoder) {
  return decoder.window_start + decoder.in;
}

void extend_decoder(ChannelDecoder& decoder, uint64_t stream_size) {
  decoder.stream_size = stream_size < decoder.stream->size() ? stream_size : decoder.stream->size();
}

void refresh_decoder_window(ChannelDecoder& decoder) {
  if (decoder.window_length < kCoderWindow &&
      decoder.window_start + decoder.window_length < decoder.stream_size) {
    refill_window(decoder);
  }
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

}  // namespace coding
