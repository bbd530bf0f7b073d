// range_chain.h - the bare range recurrence the encoder walks, for the benchmarks that time it.
#pragma once

#include <cstdint>

#include "lib/coding/model.h"
#include "lib/coding/symbols.h"

namespace bench {

// One step of the range chain for a symbol byte: the integer split, the sent
// symbol's new range and the one renormalisation step. No low, no output, no
// test for the rare products that need the double split: the latency floor of
// an encoder built on this split. Sets renorm to 1 when the step shifted (a
// body byte), else 0.
inline uint32_t range_chain_step(const coding::SplitTable& table, uint32_t range, uint32_t symbol,
                                 uint32_t& renorm) {
  const uint32_t x = coding::integer_split(table, symbol, range);
  const bool stop = symbol >> coding::kSymbolKindShift == coding::kStop;
  const uint32_t next = stop ? range - 2 * x : x - 1;
  renorm = static_cast<uint32_t>(next < (1u << 24));
  return next << (renorm << 3);
}

}  // namespace bench
