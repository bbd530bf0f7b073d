// range_chain.h - the bare range recurrence the encoder walks, for the benchmarks that time it.
#pragma once

#include <cstdint>

#include "lib/coding/model.h"
#include "lib/coding/symbols.h"

namespace bench {

// The sent symbol's new range before renormalisation, from the integer split.
// No low, no output, no test for the rare products that need the double split.
inline uint32_t unnormalised_range(const coding::SplitTable& table, uint32_t range,
                                   uint32_t symbol) {
  const uint32_t x = coding::integer_split(table, symbol, range);
  const bool stop = symbol >> coding::kSymbolKindShift == coding::kStop;
  return stop ? range - 2 * x : x - 1;
}

// The one renormalisation step, in its shortest form: on x86-64 a compare and
// a conditional move, as in the encoder (a shift by 0 or 8 bits puts two more
// operations on the chain, about 20% slower here); elsewhere the shift.
inline uint32_t renormalised_range(uint32_t next) {
#if defined(__x86_64__) && defined(__GNUC__)
  const uint32_t shifted = next << 8;
  asm("cmpl $0x1000000, %k[next]\n\t"
      "cmovb %k[shifted], %k[next]"
      : [next] "+r"(next)
      : [shifted] "r"(shifted)
      : "cc");
  return next;
#else
  return next << (static_cast<uint32_t>(next < (1u << 24)) << 3);
#endif
}

// One step of the range chain for a symbol byte: the latency floor of an
// encoder built on the integer split. Nothing else rides on it: even counting
// the renormalisations (the body bytes) costs about 12% here.
inline uint32_t range_chain_step(const coding::SplitTable& table, uint32_t range, uint32_t symbol) {
  return renormalised_range(unnormalised_range(table, range, symbol));
}

}  // namespace bench
