// symbols.h - what the encoder and its decoders share: stream layout, symbol bytes, splits.
//
// Read me first:
// - Stream layout: one body byte per renormalisation step (the top byte of
//   low, later increased by carries), then low after the last symbol, most
//   significant byte first, then three zero bytes. Its length is the
//   channel's coded size; the decoder never reads the zero bytes.
// - Renormalisation is a single step per symbol, not a loop: range may stay
//   below 2^24 and the next split is taken from that smaller range. Encoder
//   and decoder stay in step because both do exactly one step per symbol.
// - A carry out of low walks back through the bytes already written, turning
//   0xFF into 0x00 until one byte takes it.
// - A bit symbol whose split is 0 has an empty sub-interval and cannot be
//   coded; the encoder ends the channel there (see EncodedChannel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/coding/model.h"
#include "lib/common/int_conv.h"

namespace coding {

// Bytes that close every stream: four bytes of low and three zero bytes.
inline constexpr int kFlushBytes = 4;
inline constexpr int kTailBytes = 3;

// The interval split at a position: range * p rounded to double, truncated.
inline uint32_t split_point(uint32_t range, float bit_probability) {
  const double product = static_cast<double>(range) * static_cast<double>(bit_probability);
  return static_cast<uint32_t>(common::truncate_to_int32(product));
}

// Bytes the coders keep at hand: the encoder's output before it joins the
// stream, the decoder's input taken from it.
inline constexpr uint32_t kCoderWindow = 1 << 16;

// Symbol bytes, as the fast coders walk a block: bits 0..4 hold the model
// position, bits 5..6 the Symbol.
inline constexpr uint32_t kSymbolKindShift = 5;

// By symbol byte: the Symbol, which is the share of the split below its
// sub-interval, and 2^32 for the stop, else 0 (see check_step).
struct SymbolKinds {
  uint64_t kind[128];
  uint64_t stop_bit[128];
};
constexpr SymbolKinds make_symbol_kinds() {
  SymbolKinds kinds{};
  for (uint32_t symbol = 0; symbol < 128; ++symbol) {
    const uint32_t kind = symbol >> kSymbolKindShift;
    kinds.kind[symbol] = kind;
    kinds.stop_bit[symbol] = kind == uint32_t{kStop} ? uint64_t{1} << 32 : 0;
  }
  return kinds;
}
inline constexpr SymbolKinds kSymbolKinds = make_symbol_kinds();

// The finished model's probabilities as doubles, with room for the decoder
// to run past the last position on a damaged stream without reading beyond;
// and, by symbol byte (position | kind << 5), each probability as a 24-bit
// significand and the shift that turns range * significand into range * p,
// the bits above that shift, all set, for the test of the rare products,
// and the symbol's kind, so that the coding loops find everything a symbol
// needs by one index.
struct SplitTable {
  double probability[32];
  uint64_t significand[128];
  uint32_t shift[128];
  uint64_t above_shift[128];  // ~(2^shift - 1)
  SymbolKinds kinds;          // kSymbolKinds, beside the rest
};
SplitTable make_split_table(const PositionModel& model);

// Writes the symbols of values[0..count), value after value, as symbol
// bytes; returns how many there are.
//   IN  values   each satisfying fits_model
//   OUT symbols  room for kModelPositions * count bytes
std::size_t expand_symbols(const int32_t* values, int32_t count, uint8_t* symbols);

// How many of the first count symbols the first values values take: those
// up to and including the values-th stop.
inline std::size_t symbols_of_values(const uint8_t* symbols, std::size_t count, int32_t values) {
  std::size_t at = 0;
  for (int32_t stops = 0; stops < values && at < count; ++at) {
    stops += (symbols[at] >> kSymbolKindShift) == kStop;
  }
  return at;
}

// The split for a symbol byte from integers. p is s * 2^-shift with s the
// float's 24-bit significand, so the exact product range * p is
// P = range * s (below 2^56) scaled down, and the double product is P
// rounded to 53 bits, at most 4 away. Every multiple of 2^shift is a double,
// so the rounding can carry P across one only upwards, and only from within
// 4 below it. Outside that window x = P >> shift is the split exactly
// (integer_split_is_exact); inside it, split_point must be used.
inline uint32_t integer_split(const SplitTable& table, uint32_t symbol, uint32_t range) {
  return static_cast<uint32_t>((uint64_t{range} * table.significand[symbol]) >>
                               table.shift[symbol]);
}

// The window test on the product P = range * significand: P lies within 4
// below a multiple of 2^shift when its bits below the shift are at least
// 2^shift - 4, that is when P with every bit above the shift set is at least
// 2^64 - 4. One OR and one compare.
inline bool product_needs_long_way(const SplitTable& table, std::size_t symbol, uint64_t product) {
  return (product | table.above_shift[symbol]) >= ~uint64_t{3};
}

inline bool integer_split_is_exact(const SplitTable& table, uint32_t symbol, uint32_t range) {
  return !product_needs_long_way(table, symbol, uint64_t{range} * table.significand[symbol]);
}

// The splits a block's symbols were coded with, channel by channel, in
// symbol order: x in bits 0..30 (x is below 2^31), bit 31 set where the
// symbol's range needed the renormalisation step; and the symbol bytes they
// split for, as the encoder expanded the block's values, so that a check
// right behind it need not expand them again.
struct SplitRecord {
  std::vector<uint32_t> splits[2];
  std::size_t count[2] = {0, 0};
  uint64_t renorms[2] = {0, 0};     // bytes a decoder reads for the block
  std::vector<uint8_t> symbols[2];  // the block's symbols, all of them, coded or not
};

}  // namespace coding
