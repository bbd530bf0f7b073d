// symbols.cpp - values as symbol bytes, and the model's probabilities as splits.
#include "lib/coding/symbols.h"

#include <cstring>

#include "lib/common/check.h"

namespace coding {
namespace {

// For each byte of a code, the eight symbol bytes its bits are sent as: bit i
// at position i, of the kind the bit gives. Adding kNextOctet * q moves them
// to positions 8q + i.
struct OctetSymbols {
  uint64_t word[256];
};

constexpr OctetSymbols make_octet_symbols() {
  OctetSymbols table{};
  for (uint32_t octet = 0; octet < 256; ++octet) {
    uint64_t word = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      const uint64_t symbol = i | (((octet >> i) & 1u) << kSymbolKindShift);
      // The first symbol goes to the lowest address whatever the byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word |= symbol << (8 * (7 - i));
#else
      word |= symbol << (8 * i);
#endif
    }
    table.word[octet] = word;
  }
  return table;
}

constexpr OctetSymbols kOctetSymbols = make_octet_symbols();
constexpr uint64_t kNextOctet = 0x0808080808080808ull;

}  // namespace

std::size_t expand_symbols(const int32_t* values, int32_t count, uint8_t* symbols) {
  uint8_t* at = symbols;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t code = map_to_code(values[k]);
    common::check(code - 1u < (1u << kModelPositions) - 1u);  // 1 .. 2^24 - 1
    const int length = code_length(code);
    // All 24 positions are written, the leading 1 as a bit symbol; the stop
    // then takes its place and the next value starts right after it.
    for (uint32_t q = 0; q < 3; ++q) {
      const uint64_t word = kOctetSymbols.word[(code >> (8 * q)) & 0xFFu] + kNextOctet * q;
      std::memcpy(at + 8 * q, &word, sizeof word);
    }
    at[length - 1] = static_cast<uint8_t>(static_cast<uint32_t>(length - 1) |
                                          (uint32_t{kStop} << kSymbolKindShift));
    at += length;
  }
  return static_cast<std::size_t>(at - symbols);
}

SplitTable make_split_table(const PositionModel& model) {
  SplitTable table{};
  table.kinds = kSymbolKinds;
  for (int j = 0; j < kModelPositions; ++j) {
    const float p = model.entries[j].bit_probability;
    table.probability[j] = static_cast<double>(p);
    uint32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    // p = significand * 2^(biased - 150); a finished model keeps every p
    // between about 0.00015 and 0.49985, so the shift lies in 25..63 and x
    // stays below 2^31.
    const uint32_t biased = bits >> 23;
    common::check(biased >= 87 && biased <= 125);
    for (uint32_t kind = 0; kind < 4; ++kind) {
      const uint32_t symbol = static_cast<uint32_t>(j) | (kind << kSymbolKindShift);
      table.significand[symbol] = (bits & 0x7FFFFFu) | 0x800000u;
      table.shift[symbol] = 150 - biased;
      table.above_shift[symbol] = ~((uint64_t{1} << table.shift[symbol]) - 1);
    }
  }
  return table;
}

}  // namespace coding
