// coder_steps.h - one symbol of the encoder and of the check behind it, for the loops that run
// them.
//
// The coding loops keep a lane's state in locals and step it symbol by
// symbol; the steps are here so that a loop can run an encoder's lane and a
// checking decoder's lane side by side (encode_and_check_block) as well as
// two of a kind (the paired loops in encoder.cpp and decoder.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "lib/coding/symbols.h"

namespace coding::detail {

// The split computed as it is defined, for the rare products the integer
// form cannot settle on its own.
uint32_t split_the_long_way(uint32_t range, double probability);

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
  const uint64_t product = uint64_t{lane.range} * table.significand[symbol];
  uint32_t x = static_cast<uint32_t>(product >> table.shift[symbol]);
  if (__builtin_expect(static_cast<int>(product_needs_long_way(table, symbol, product)) |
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

// One channel's checking decoder in locals while a block is checked.
struct CheckLane {
  const uint8_t* symbols;  // what the values were sent as
  const uint32_t* splits;  // the encoder's splits, see SplitRecord
  std::size_t next;
  std::size_t end;
  uint32_t code;
  uint32_t in;
  uint32_t limit;  // in may not pass this before the window is refilled
  const uint8_t* window;
};

// The decoder's one renormalisation step, taken where the encoder took it:
// code shifts up a byte and takes in the next one. Branch-free like the
// encoder's (see renormalise_once).
inline uint32_t take_byte_if(uint32_t renorm, uint32_t code, uint32_t byte) {
#if defined(__x86_64__) && defined(__GNUC__)
  const uint32_t shifted = (code << 8) | byte;
  asm("testl %[renorm], %[renorm]\n\t"
      "cmovnz %[shifted], %[code]"
      : [code] "+r"(code)
      : [renorm] "r"(renorm), [shifted] "r"(shifted)
      : "cc");
  return code;
#else
  return (code << (renorm << 3)) | (byte & (0u - renorm));
#endif
}

// Decodes symbol lane.next: which sub-interval the code lies in, judged
// against the split the encoder used there, which is the split this decoder
// would compute, since its range has followed the same symbols. Returns
// false, changing nothing, when it is not the symbol that was sent.
inline bool check_symbol(CheckLane& lane) {
  const uint32_t split = lane.splits[lane.next];
  const uint32_t x = split & 0x7FFFFFFFu;
  const uint32_t renorm = split >> 31;
  const uint32_t symbol = lane.symbols[lane.next];
  const uint32_t sent = symbol >> kSymbolKindShift;
  const uint32_t stop = symbol >> (kSymbolKindShift + 1);  // the kind's high bit
  // The code lies in the sent symbol's sub-interval, [0, x), [x, 2x) or
  // [2x, range], when its offset above the sub-interval's base is below x,
  // or for the stop at all; below the base the offset wraps far above.
  const uint64_t offset = uint64_t{lane.code} - uint64_t{x} * sent;
  const uint64_t limit = uint64_t{x} | (uint64_t{stop} << 32);
  if (offset >= limit) return false;
  const uint32_t byte = lane.window[lane.in];
  lane.in += renorm;
  lane.code = take_byte_if(renorm, static_cast<uint32_t>(offset), byte);
  ++lane.next;
  return true;
}

// Symbols the lane may check before its window must be refilled (each
// reads at most one byte).
inline std::size_t check_room(const CheckLane& lane) {
  const std::size_t left = lane.end - lane.next;
  const std::size_t room = lane.limit > lane.in ? lane.limit - lane.in : 0;
  return left < room ? left : room;
}

// An encoder's lane over a block: its symbols expanded and its state in
// locals. first_value is the first index coded (value 0 is not), and
// bytes_before the body bytes the channel had produced before the block.
struct OpenEncodeLane {
  EncodeLane lane;
  std::size_t symbol_count;
  int32_t first_value;
  uint64_t bytes_before;
};
// The values are expanded into symbols, their splits go to splits.
OpenEncodeLane open_encode_lane(ChannelEncoder& encoder, const int32_t* values, int32_t first,
                                int32_t count, std::vector<uint8_t>& symbols,
                                std::vector<uint32_t>& splits);
// Flushes the window when it is full (before a stretch of steps).
void make_encode_room(ChannelEncoder& encoder, EncodeLane& lane);
// Puts the lane's state back and notes where coding ended; fills the
// record's count and renorms for channel c when there is a record.
void close_encode_lane(ChannelEncoder& encoder, const OpenEncodeLane& open, const EncodeLane& lane,
                       SplitRecord* record, int c);

// A checking decoder's lane over a block: its values expanded to symbols
// again from values, or, when values is nullptr, the symbols the encoder
// expanded them to, kept in record.
struct OpenCheckLane {
  CheckLane lane;
  std::size_t symbol_count;
  int32_t first_value;
};
OpenCheckLane open_check_lane(ChannelDecoder& decoder, const int32_t* values, int32_t first,
                              int32_t count, const SplitRecord& record, int c);
// Refills the window when the lane has read to its limit.
void make_check_room(ChannelDecoder& decoder, CheckLane& lane);
// Puts the lane's state back and notes the first mismatch.
void close_check_lane(ChannelDecoder& decoder, const OpenCheckLane& open, const CheckLane& lane);

}  // namespace coding::detail
