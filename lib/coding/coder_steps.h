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
  // The shift as a number, set once here: a condition output is turned into
  // one again (setb, movzx) at every use.
  uint32_t renorm;
  asm("xorl %k[renorm], %k[renorm]\n\t"
      "cmpl $0x1000000, %k[range]\n\t"
      "cmovb %k[shifted_range], %k[range]\n\t"
      "cmovb %[shifted_low], %[low]\n\t"
      "setb %b[renorm]"
      : [range] "+r"(range), [low] "+r"(low), [renorm] "=&q"(renorm)
      : [shifted_range] "r"(shifted_range), [shifted_low] "r"(shifted_low)
      : "cc");
  return renorm;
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

// Codes symbol with the encoder's state in locals, its byte (and carry)
// written at *byte. Returns false, changing nothing, for a bit symbol whose
// sub-interval is empty; else sets entry to the split and the
// renormalisation bit (see SplitRecord) and renorm to that bit. The split
// comes from one integer multiply and one shift, a far shorter chain from
// range to range than the double conversions; the test for the rare
// products that need the double form is a branch that is never taken, off
// the chain.
inline bool encode_step(const SplitTable& table, std::size_t symbol, uint32_t& range, uint64_t& low,
                        uint16_t* byte, uint32_t& entry, uint32_t& renorm) {
  // The stop's symbol bytes are the highest (its kind is the largest).
  const bool stop = symbol >= std::size_t{kStop} << kSymbolKindShift;
  const uint64_t product = uint64_t{range} * table.significand[symbol];
  uint32_t x = static_cast<uint32_t>(product >> table.shift[symbol]);
  if (__builtin_expect(static_cast<int>(product_needs_long_way(table, symbol, product)) |
                           static_cast<int>(x == 0),
                       0)) {
    x = split_the_long_way(range, table.probability[symbol & 31u]);
    if (x == 0 && !stop) return false;
  }
  uint32_t next_range = stop ? range - 2 * x : x - 1;
  uint64_t next_low = low + uint64_t{x} * table.kinds.kind[symbol];  // the share: 0, x or 2x
  // The byte is written either way; the caller's place only moves on when it
  // counts.
  *byte = static_cast<uint16_t>(next_low >> 24);  // the byte and the carry
  renorm = renormalise_once(next_range, next_low);
  entry = x | (renorm << 31);
  low = next_low;
  range = next_range;
  return true;
}

// Codes symbol lane.next (see encode_step). Returns false, changing nothing,
// for a bit symbol whose sub-interval is empty.
inline bool encode_symbol(const SplitTable& table, EncodeLane& lane) {
  uint32_t entry;
  uint32_t renorm;
  if (!encode_step(table, lane.symbols[lane.next], lane.range, lane.low, lane.window + lane.out,
                   entry, renorm)) {
    return false;
  }
  lane.out += renorm;
  lane.splits[lane.next] = entry;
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

// Checks one symbol with the checking decoder's state in locals: which
// sub-interval the code lies in, judged against the split the encoder used
// there (entry, see SplitRecord), which is the split this decoder would
// compute, since its range has followed the same symbols. Reads the next
// byte at *in when the encoder renormalised. Returns false, changing
// nothing, when it is not the symbol that was sent.
inline bool check_step(const SymbolKinds& kinds, std::size_t symbol, uint32_t entry, uint32_t& code,
                       const uint8_t*& in) {
  const uint32_t x = entry & 0x7FFFFFFFu;
  const uint32_t renorm = entry >> 31;
  // The code lies in the sent symbol's sub-interval, [0, x), [x, 2x) or
  // [2x, range], when its offset above the sub-interval's base is below x,
  // or for the stop at all; below the base the offset wraps far above.
  const uint64_t offset = uint64_t{code} - uint64_t{x} * kinds.kind[symbol];
  const uint64_t limit = uint64_t{x} | kinds.stop_bit[symbol];
  if (offset >= limit) return false;
  const uint32_t byte = *in;
  in += renorm;
  code = take_byte_if(renorm, static_cast<uint32_t>(offset), byte);
  return true;
}

// Decodes symbol lane.next (see check_step). Returns false, changing
// nothing, when it is not the symbol that was sent.
inline bool check_symbol(CheckLane& lane) {
  const uint8_t* in = lane.window + lane.in;
  if (!check_step(kSymbolKinds, lane.symbols[lane.next], lane.splits[lane.next], lane.code, in)) {
    return false;
  }
  lane.in = static_cast<uint32_t>(in - lane.window);
  ++lane.next;
  return true;
}

// Runs steps symbols of an encoder's lane and of a checking decoder's lane
// in one loop, two independent chains that a core runs side by side; each
// lane must have room for them. The lanes' places are one index shared by
// both and a pointer into each window, so that both states stay in
// registers. A lane whose step fails ends there (end = next) and the loop
// stops; the other lane has done the steps before it (the encoder also the
// one beside the failing check).
inline void encode_and_check_stretch(const SplitTable& table, EncodeLane& a, CheckLane& b,
                                     std::size_t steps) {
  const uint8_t* const a_symbols = a.symbols + a.next;
  uint32_t* const a_splits = a.splits + a.next;
  const uint8_t* const b_symbols = b.symbols + b.next;
  const uint32_t* const b_splits = b.splits + b.next;
  uint16_t* out = a.window + a.out;
  const uint8_t* in = b.window + b.in;
  uint64_t low = a.low;
  uint32_t range = a.range;
  uint32_t code = b.code;
  std::size_t i = 0;
  bool a_failed = false;
  bool b_failed = false;
  while (i < steps) {
    uint32_t entry;
    uint32_t renorm;
    if (!encode_step(table, a_symbols[i], range, low, out, entry, renorm)) {
      a_failed = true;
      break;
    }
    out += renorm;
    a_splits[i] = entry;
    const bool checked = check_step(table.kinds, b_symbols[i], b_splits[i], code, in);
    ++i;
    if (!checked) {
      b_failed = true;
      break;
    }
  }
  a.next += i;
  if (a_failed) a.end = a.next;
  a.low = low;
  a.range = range;
  a.out = static_cast<uint32_t>(out - a.window);
  b.next += b_failed ? i - 1 : i;
  if (b_failed) b.end = b.next;
  b.code = code;
  b.in = static_cast<uint32_t>(in - b.window);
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
