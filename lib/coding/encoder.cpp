// encoder.cpp - the range encoder: both channels' values into their coded streams.
#include "lib/coding/encoder.h"

#include <algorithm>
#include <cstring>

#include "lib/coding/coder_steps.h"
#include "lib/coding/lanes.h"
#include "lib/common/check.h"

namespace coding {

namespace detail {

[[gnu::noinline, gnu::cold]] uint32_t split_the_long_way(uint32_t range, double probability) {
  return fast_split(range, probability);
}

}  // namespace detail

namespace {

using detail::encode_room;
using detail::encode_symbol;
using detail::EncodeLane;
using detail::run_lane_pair;
using detail::values_ended;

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
  if (e.settled.size() < e.out) e.settled.resize(e.out);
  // Locals, so that the byte stores cannot be taken to change them.
  const uint16_t* noted = e.window.data();
  uint8_t* bytes = e.settled.data();
  uint32_t overflow = last_carry;
  for (uint32_t k = e.out; k-- > 0;) {
    const uint32_t total = (noted[k] & 0xFFu) + overflow;
    bytes[k] = static_cast<uint8_t>(total);
    // What passes this byte, and the carry noted with it, go to the one before.
    overflow = (total >> 8) + (noted[k] >> 8);
  }
  // The interval never lets two carries reach one byte, so overflow is 0 or 1.
  if (overflow != 0) carry_into(*e.stream);
  e.stream->append(bytes, e.out);
  e.out = 0;
}

void save(ChannelEncoder& e, const EncodeLane& lane) {
  e.low = lane.low;
  e.range = lane.range;
  e.out = lane.out;
}

// Codes every symbol of both lanes. A lane that meets a bit symbol it cannot
// code ends there.
void encode_lanes(const SplitTable& table, ChannelEncoder* encoders[2], EncodeLane lanes[2]) {
  run_lane_pair(
      lanes, [encoders](EncodeLane& lane, int c) { detail::make_encode_room(*encoders[c], lane); },
      [](const EncodeLane& lane) { return encode_room(lane); },
      [&table](EncodeLane& lane) { return encode_symbol(table, lane); });
}

}  // namespace

void start_encoder(ChannelEncoder& encoder, PagedBytes& stream) {
  encoder = ChannelEncoder{};
  stream.clear();
  encoder.stream = &stream;
}

namespace {

// Values coded per piece when nobody keeps the splits: bounds the scratch.
constexpr int32_t kScratchValues = 1 << 13;

// Makes room in the window for the bytes of `symbols` more symbols, at most
// one each, up to a whole window: a short recording never pays for one.
void reserve_window(ChannelEncoder& e, std::size_t symbols) {
  const std::size_t needed = std::min<std::size_t>(e.out + symbols, kCoderWindow) + 1;
  if (e.window.size() >= needed) return;
  e.window.resize(std::min<std::size_t>(std::max(needed, 2 * e.window.size()), kCoderWindow + 1));
}

void encode_piece(const SplitTable& table, ChannelEncoder* encoders[2],
                  const int32_t* const values[2], int32_t first, int32_t count,
                  SplitRecord* record) {
  detail::OpenEncodeLane open[2];
  EncodeLane lanes[2];
  for (int c = 0; c < 2; ++c) {
    std::vector<uint8_t>& symbols = record != nullptr ? record->symbols[c] : encoders[c]->symbols;
    std::vector<uint32_t>& splits = record != nullptr ? record->splits[c] : encoders[c]->splits;
    open[c] = detail::open_encode_lane(*encoders[c], values[c], first, count, symbols, splits);
    lanes[c] = open[c].lane;
  }
  encode_lanes(table, encoders, lanes);
  for (int c = 0; c < 2; ++c) {
    detail::close_encode_lane(*encoders[c], open[c], lanes[c], record, c);
  }
}

}  // namespace

namespace detail {

OpenEncodeLane open_encode_lane(ChannelEncoder& e, const int32_t* values, int32_t first,
                                int32_t count, std::vector<uint8_t>& symbols,
                                std::vector<uint32_t>& splits) {
  const int32_t skip = first == 0 ? 1 : 0;  // value 0 is not coded
  const int32_t coded = e.coded_end != 0 || count <= skip ? 0 : count - skip;
  // At most kModelPositions symbols per value, one split per symbol.
  const auto room = static_cast<std::size_t>(coded) * kModelPositions;
  if (symbols.size() < room) symbols.resize(room);
  if (splits.size() < room) splits.resize(room);
  const std::size_t symbol_count = expand_symbols(values + skip, coded, symbols.data());
  reserve_window(e, symbol_count);
  // Body bytes so far, in the stream and in the window: flushing moves bytes
  // from one to the other, so the difference is what the block produced.
  return OpenEncodeLane{EncodeLane{symbols.data(), splits.data(), 0, symbol_count, e.low, e.range,
                                   e.out, e.window.data()},
                        symbol_count, first + skip, e.stream->size() + e.out};
}

void make_encode_room(ChannelEncoder& e, EncodeLane& lane) {
  if (lane.out == kCoderWindow) {
    save(e, lane);
    flush_window(e, 0);
    lane.out = 0;
  }
}

void close_encode_lane(ChannelEncoder& e, const OpenEncodeLane& open, const EncodeLane& lane,
                       SplitRecord* record, int c) {
  save(e, lane);
  if (lane.end < open.symbol_count) {  // ended at a bit symbol it could not code
    e.coded_end = open.first_value + values_ended(lane.symbols, lane.next);
  }
  if (record != nullptr) {
    record->count[c] = lane.next;
    record->renorms[c] = e.stream->size() + e.out - open.bytes_before;
  }
}

}  // namespace detail

void encode_block_pair(const SplitTable& table, ChannelEncoder* encoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count,
                       SplitRecord* record) {
  if (record != nullptr) {
    encode_piece(table, encoders, values, first, count, record);
    return;
  }
  for (int32_t done = 0; done < count; done += kScratchValues) {
    const int32_t piece = count - done < kScratchValues ? count - done : kScratchValues;
    const int32_t* const piece_values[2] = {values[0] + done, values[1] + done};
    encode_piece(table, encoders, piece_values, first + done, piece, nullptr);
  }
}

void encode_and_check_block(const SplitTable& table, ChannelEncoder& encoder, const int32_t* values,
                            int32_t first, int32_t count, SplitRecord& record, int c,
                            ChannelDecoder* decoder, const int32_t* check_values,
                            int32_t check_first, int32_t check_count,
                            const SplitRecord* check_record) {
  detail::OpenEncodeLane encode =
      detail::open_encode_lane(encoder, values, first, count, record.symbols[c], record.splits[c]);
  if (decoder == nullptr) {
    ChannelEncoder idle;
    idle.coded_end = 1;  // takes no part
    idle.stream = encoder.stream;
    ChannelEncoder* encoders[2] = {&encoder, &idle};
    EncodeLane lanes[2] = {encode.lane, EncodeLane{nullptr, nullptr, 0, 0, 0, 0, 0, nullptr}};
    encode_lanes(table, encoders, lanes);
    detail::close_encode_lane(encoder, encode, lanes[0], &record, c);
    return;
  }
  common::check(check_record != nullptr);
  detail::OpenCheckLane check =
      detail::open_check_lane(*decoder, check_values, check_first, check_count, *check_record, c);
  EncodeLane encode_lane = encode.lane;
  detail::CheckLane check_lane = check.lane;
  detail::run_lanes_side_by_side(
      encode_lane, check_lane,
      [&encoder](EncodeLane& lane) { detail::make_encode_room(encoder, lane); },
      [](const EncodeLane& lane) { return encode_room(lane); },
      [&table](EncodeLane& lane) { return encode_symbol(table, lane); },
      [decoder](detail::CheckLane& lane) { detail::make_check_room(*decoder, lane); },
      [](const detail::CheckLane& lane) { return detail::check_room(lane); },
      [](detail::CheckLane& lane) { return detail::check_symbol(lane); },
      [&table](EncodeLane& a, detail::CheckLane& b, std::size_t steps) {
        detail::encode_and_check_stretch(table, a, b, steps);
      });
  detail::close_encode_lane(encoder, encode, encode_lane, &record, c);
  detail::close_check_lane(*decoder, check, check_lane);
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

void flush_encoder_window(ChannelEncoder& encoder) { flush_window(encoder, 0); }

uint64_t settled_bytes(PagedBytes& stream) {
  uint64_t at = stream.size();
  while (at > 0 && stream[at - 1] == 0xFF) --at;
  return at == 0 ? 0 : at - 1;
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

}  // namespace coding
