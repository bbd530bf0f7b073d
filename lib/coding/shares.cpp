// shares.cpp - a channel's stream assembled from its blocks' shares.
#include "lib/coding/shares.h"

#include "lib/coding/coder_steps.h"
#include "lib/common/check.h"

namespace coding {
namespace {

// The range's one renormalisation step alone: on x86-64 a compare and a
// conditional move (a shift by 0 or 8 puts two more operations on the chain).
inline uint32_t renormalised(uint32_t range) {
#if defined(__x86_64__) && defined(__GNUC__)
  const uint32_t shifted = range << 8;
  asm("cmpl $0x1000000, %k[range]\n\t"
      "cmovb %k[shifted], %k[range]"
      : [range] "+r"(range)
      : [shifted] "r"(shifted)
      : "cc");
  return range;
#else
  return range << (static_cast<uint32_t>(range < (1u << 24)) << 3);
#endif
}

}  // namespace

std::size_t walk_range_chain(const SplitTable& table, const uint8_t* symbols, std::size_t count,
                             uint32_t& range) {
  uint32_t r = range;
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t symbol = symbols[i];
    const bool stop = symbol >= uint32_t{kStop} << kSymbolKindShift;
    const uint64_t product = uint64_t{r} * table.significand[symbol];
    uint32_t x = static_cast<uint32_t>(product >> table.shift[symbol]);
    // As in encode_step: the rare products the integer split cannot settle,
    // and x = 0, go the long way, off the chain (the branch is not taken).
    if (__builtin_expect(static_cast<int>(product_needs_long_way(table, symbol, product)) |
                             static_cast<int>(x == 0),
                         0)) {
      x = detail::split_the_long_way(r, table.probability[symbol & 31u]);
      if (x == 0 && !stop) {
        range = r;
        return i;
      }
    }
    r = renormalised(stop ? r - 2 * x : x - 1);
  }
  range = r;
  return count;
}

namespace {

// The share's digits from the window and the final low: the four digits of
// low, then the body's bytes with their carries, backwards (each noted carry
// belongs to the byte before it, a carry still in low, bit 32, to the body's
// last byte).
BlockShare settle_share(std::size_t coded, uint32_t range, uint64_t low, const uint16_t* window,
                        uint32_t body_bytes, uint8_t* share) {
  const auto low32 = static_cast<uint32_t>(low);
  for (uint32_t k = 0; k < 4; ++k) {
    share[body_bytes + k] = static_cast<uint8_t>(low32 >> (24 - 8 * k));
  }
  uint32_t overflow = static_cast<uint32_t>(low >> 32);
  for (uint32_t k = body_bytes; k-- > 0;) {
    const uint32_t total = (window[k] & 0xFFu) + overflow;
    share[k] = static_cast<uint8_t>(total);
    overflow = (total >> 8) + (window[k] >> 8);
  }
  // From [0, range] the share stays below 2^32 * 256^body_bytes.
  common::check(overflow == 0);
  return BlockShare{coded, body_bytes, range};
}

}  // namespace

BlockShare encode_share(const SplitTable& table, const uint8_t* symbols, std::size_t count,
                        uint32_t range, uint16_t* window, uint32_t* splits, uint8_t* share) {
  uint64_t low = 0;
  uint16_t* out = window;
  std::size_t i = 0;
  for (; i < count; ++i) {
    uint32_t entry;
    uint32_t renorm;
    if (!detail::encode_step(table, symbols[i], range, low, out, entry, renorm)) break;
    out += renorm;
    splits[i] = entry;
  }
  return settle_share(i, range, low, window, static_cast<uint32_t>(out - window), share);
}

void encode_share_pair(const SplitTable& table, const ShareJob& a, const ShareJob& b,
                       BlockShare& a_share, BlockShare& b_share) {
  // Both chains side by side while both have symbols, then the longer alone.
  const std::size_t both = a.count < b.count ? a.count : b.count;
  uint64_t a_low = 0, b_low = 0;
  uint32_t a_range = a.range, b_range = b.range;
  uint16_t* a_out = a.window;
  uint16_t* b_out = b.window;
  std::size_t i = 0;
  bool failed = false;
  for (; i < both; ++i) {
    uint32_t a_entry, a_renorm, b_entry, b_renorm;
    if (!detail::encode_step(table, a.symbols[i], a_range, a_low, a_out, a_entry, a_renorm) ||
        !detail::encode_step(table, b.symbols[i], b_range, b_low, b_out, b_entry, b_renorm)) {
      failed = true;
      break;
    }
    a_out += a_renorm;
    a.splits[i] = a_entry;
    b_out += b_renorm;
    b.splits[i] = b_entry;
  }
  if (failed) {  // never for symbols the chain walked; the single form says where
    a_share = encode_share(table, a.symbols, a.count, a.range, a.window, a.splits, a.share);
    b_share = encode_share(table, b.symbols, b.count, b.range, b.window, b.splits, b.share);
    return;
  }
  const ShareJob* jobs[2] = {&a, &b};
  uint64_t lows[2] = {a_low, b_low};
  uint32_t ranges[2] = {a_range, b_range};
  uint16_t* outs[2] = {a_out, b_out};
  BlockShare* shares[2] = {&a_share, &b_share};
  for (int k = 0; k < 2; ++k) {
    const ShareJob& job = *jobs[k];
    std::size_t at = i;
    for (; at < job.count; ++at) {
      uint32_t entry;
      uint32_t renorm;
      if (!detail::encode_step(table, job.symbols[at], ranges[k], lows[k], outs[k], entry,
                               renorm)) {
        break;
      }
      outs[k] += renorm;
      job.splits[at] = entry;
    }
    *shares[k] = settle_share(at, ranges[k], lows[k], job.window,
                              static_cast<uint32_t>(outs[k] - job.window), job.share);
  }
}

void start_joined_stream(JoinedStream& stream, PagedBytes& bytes) {
  bytes.clear();
  const uint8_t zeros[4] = {0, 0, 0, 0};
  bytes.append(zeros, 4);
  stream = JoinedStream{&bytes, 0};
}

uint32_t join_share(JoinedStream& stream, const uint8_t* share, uint32_t body_bytes,
                    uint32_t range_after) {
  PagedBytes& bytes = *stream.bytes;
  const uint64_t at = bytes.size() - 4;  // the share's first digit
  uint32_t low_before = 0;
  uint32_t carry = 0;
  for (int k = 3; k >= 0; --k) {
    uint8_t& digit = bytes[at + static_cast<uint64_t>(k)];
    low_before |= uint32_t{digit} << (24 - 8 * k);
    const uint32_t total = uint32_t{digit} + share[k] + carry;
    digit = static_cast<uint8_t>(total);
    carry = total >> 8;
  }
  bool carried = false;
  if (carry != 0) {
    // Through the body's trailing 0xFF bytes into the one before them; the
    // sum never passes the stream's first digit.
    common::check(at > 0);
    for (uint64_t k = at; k-- > 0;) {
      if (++bytes[k] != 0) break;
      common::check(k > 0);
    }
    carried = true;
  }
  bytes.append(share + 4, body_bytes);
  // The body now ends before the share's last four digits: its new bytes,
  // [at, at + body_bytes), are looked at from the end; the ones before them
  // changed only if a carry passed, and then the byte that took it ends a
  // run of zeros (or is the last one before the new bytes).
  const uint64_t body = at + body_bytes;
  uint64_t k = body;
  while (k > at && bytes[k - 1] == 0xFF) --k;
  if (k > at) {
    stream.open_from = k;
  } else if (carried) {
    while (k > 0 && bytes[k - 1] == 0xFF) --k;
    stream.open_from = k;
  }
  uint64_t low_after = 0;
  for (uint64_t d = body; d < body + 4; ++d) low_after = (low_after << 8) | bytes[d];
  if (low_after + range_after <= (uint64_t{1} << 32) && stream.open_from < body + 1) {
    stream.open_from = body + 1;  // no carry reaches the body any more
  }
  return low_before;
}

std::size_t check_share(const uint8_t* symbols, const uint32_t* splits, std::size_t count,
                        uint32_t low_before, const uint8_t* bytes) {
  uint32_t code = ((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                   (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]}) -
                  low_before;
  const uint8_t* in = bytes + 4;
  for (std::size_t i = 0; i < count; ++i) {
    if (!detail::check_step(kSymbolKinds, symbols[i], splits[i], code, in)) return i;
  }
  return count;
}

}  // namespace coding
