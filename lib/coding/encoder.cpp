// encoder.cpp - the range encoder: both channels' values into their coded streams.
#include "lib/coding/encoder.h"

#include <algorithm>
#include <cstring>

#include "lib/coding/lanes.h"
#include "lib/common/check.h"

namespace coding {
namespace {

using detail::fast_split;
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

// The split computed as it is defined, for the rare products the integer
// form cannot settle on its own.
[[gnu::noinline, gnu::cold]] uint32_t split_the_long_way(uint32_t range, double probability) {
  return fast_split(range, probability);
}

// The encoder's one renormalisation step: when range < 2^24, shifts range
// and low up a byte; low then drops its top byte and the carry above it,
// which the window already holds; otherwise low keeps its 33 bits. Returns
// 1 when it shifted. Which way it goes follows the data, so there is no
// branch: on x86-64 two conditional moves (the compiler turns a plain
// condition into a branch), elsewhere shifts by 0 or 8.
inline uint32_t renormalise_once(uint32_t& range, uint64_t& low) {
#if defined(__x86_64__) && defined(__GNUC__)
  const uint32_t shifted_range = range << 8;
  const uint64_t shifted_low = static_cast<uint32_t>(low << 8);
  bool renorm;
  asm("cmpl $0x1000000, %k[range]\n\t"
      "cmovb %k[shifted_range], %k[range]\n\t"
      "cmovb %[shifted_low], %[low]"
      : [range] "+r"(range), [low] "+r"(low), "=@ccb"(renorm)
      : [shifted_range] "r"(shifted_range), [shifted_low] "r"(shifted_low));
  return static_cast<uint32_t>(renorm);
#else
  const auto renorm = static_cast<uint32_t>(range < (1u << 24));
  const uint32_t step = renorm << 3;
  low = (low << step) & (0x1FFFFFFFFull >> renorm);
  range <<= step;
  return renorm;
#endif
}

// One channel's encoder state in locals while a block is coded: the compiler
// keeps it in registers only while its address is never taken.
struct EncodeLane {
  const uint8_t* symbols;
  uint32_t* splits;  // each coded symbol's split, see SplitRecord
  std::size_t next;  // the symbol to code next
  std::size_t end;   // the block's symbol count
  uint64_t low;      // bit 32: a carry not yet noted
  uint32_t range;
  uint32_t out;
  uint16_t* window;
};

// Codes symbol lane.next. Returns false, changing nothing, for a bit symbol
// whose sub-interval is empty. The split comes from one integer multiply and
// one shift, a far shorter chain from range to range than the double
// conversions; the test for the rare products that need the double form is a
// branch that is never taken, off the chain.
inline bool encode_symbol(const SplitTable& table, EncodeLane& lane) {
  const uint32_t symbol = lane.symbols[lane.next];
  const uint32_t kind = symbol >> kSymbolKindShift;
  uint32_t x = integer_split(table, symbol, lane.range);
  if (__builtin_expect(static_cast<int>(!integer_split_is_exact(table, symbol, lane.range)) |
                           static_cast<int>(x == 0),
                       0)) {
    x = split_the_long_way(lane.range, table.probability[symbol & 31u]);
    if (x == 0 && kind != uint32_t{kStop}) return false;
  }
  uint32_t range = kind == uint32_t{kStop} ? lane.range - 2 * x : x - 1;
  uint64_t low = lane.low + uint64_t{x} * kind;  // the share: 0, x or 2x
  // The byte is written either way; out only moves on when it counts.
  lane.window[lane.out] = static_cast<uint16_t>(low >> 24);  // the byte and the carry
  const uint32_t renorm = renormalise_once(range, low);
  lane.out += renorm;
  lane.splits[lane.next] = x | (renorm << 31);
  lane.low = low;
  lane.range = range;
  ++lane.next;
  return true;
}

// Symbols the lane may code before its window must be flushed.
inline std::size_t encode_room(const EncodeLane& lane) {
  const std::size_t left = lane.end - lane.next;
  const std::size_t room = kCoderWindow - lane.out;
  return left < room ? left : room;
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
      lanes,
      [encoders](EncodeLane& lane, int c) {
        if (lane.out == kCoderWindow) {
          save(*encoders[c], lane);
          flush_window(*encoders[c], 0);
          lane.out = 0;
        }
      },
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
  EncodeLane lanes[2];
  int32_t first_value[2];
  for (int c = 0; c < 2; ++c) {
    ChannelEncoder& e = *encoders[c];
    const int32_t skip = first == 0 ? 1 : 0;  // value 0 is not coded
    const int32_t coded = e.coded_end != 0 || count <= skip ? 0 : count - skip;
    first_value[c] = first + skip;
    // At most kModelPositions symbols per value, one split per symbol.
    const auto room = static_cast<std::size_t>(coded) * kModelPositions;
    if (e.symbols.size() < room) e.symbols.resize(room);
    std::vector<uint32_t>& splits = record != nullptr ? record->splits[c] : e.splits;
    if (splits.size() < room) splits.resize(room);
    const std::size_t symbols = expand_symbols(values[c] + skip, coded, e.symbols.data());
    reserve_window(e, symbols);
    lanes[c] = EncodeLane{e.symbols.data(), splits.data(), 0, symbols, e.low, e.range, e.out,
                          e.window.data()};
  }
  const std::size_t symbol_count[2] = {lanes[0].end, lanes[1].end};
  // Body bytes so far, in the stream and in the window: flushing moves bytes
  // from one to the other, so the difference is what the piece produced.
  const uint64_t bytes_before[2] = {encoders[0]->stream->size() + encoders[0]->out,
                                    encoders[1]->stream->size() + encoders[1]->out};
  encode_lanes(table, encoders, lanes);
  for (int c = 0; c < 2; ++c) {
    ChannelEncoder& e = *encoders[c];
    save(e, lanes[c]);
    if (lanes[c].end < symbol_count[c]) {  // ended at a bit symbol it could not code
      e.coded_end = first_value[c] + values_ended(e.symbols.data(), lanes[c].next);
    }
    if (record != nullptr) {
      record->count[c] = lanes[c].next;
      record->renorms[c] = e.stream->size() + e.out - bytes_before[c];
    }
  }
}

}  // namespace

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
