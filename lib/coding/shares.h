// shares.h - a channel's stream assembled from its blocks' shares: the range chain walked alone,
// each block coded again from low = 0, the shares added up in order, and each block checked
// from where it starts in the stream.
//
// Read me first:
// - The body and the flush of a stream are the base-256 digits of one exact
//   integer: the sum, over the coded symbols, of each symbol's share of its
//   split (0, x or 2x) scaled up by the renormalisation steps after it. The
//   carries of the encoder only spell out that sum.
// - A block coded from low = 0, with the range the chain had at the block's
//   start, gives the sum of its own symbols as body_bytes + 4 digits: its
//   share. The range is the same as the serial encoder's there, so are its
//   splits and renormalisation steps, and the interval it starts from,
//   [0, range], keeps the share below 2^32 * 256^body_bytes: it never carries
//   out of its own top digit.
// - Shares join in block order: the stream so far holds its body and four
//   digits of low; a share is added with its first four digits on those four
//   and the rest appended. A carry out of them walks back through 0xFF bytes
//   into the body, as the serial encoder's would; at most one ever does.
// - Integer addition gives the same digits in any grouping, so the joined
//   stream is the serial encoder's byte for byte.
// - A block's check needs the final digits from its start to the last byte
//   its decoding reads; its code starts at those four digits minus the low
//   the stream held before the block joined. A later carry may still change
//   the body's trailing 0xFF bytes and the byte before them, unless low +
//   range <= 2^32, and then the whole body is final. Each later interval lies
//   within [low, low + range], and the final low, its base, can only reach
//   the top if the range ends at 0 there; but the sub-interval that holds
//   its parent's top is always the stop's, whose range is never 0 (a bit
//   symbol split at x = 1 empties the range only below the top). Digital
//   silence codes as a run of 0xFF bytes with low + range = 2^32 exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/coding/byte_store.h"
#include "lib/coding/symbols.h"

namespace coding {

// Walks the range chain over symbols[0..count) from range (split, new range,
// one renormalisation step; no low, no bytes) and leaves range where the
// encoder's would be. Returns count, or the index of the first bit symbol
// whose sub-interval is empty (where the encoder ends the channel; range is
// then the range before it).
std::size_t walk_range_chain(const SplitTable& table, const uint8_t* symbols, std::size_t count,
                             uint32_t& range);

// What coding a block from low = 0 gave.
struct BlockShare {
  std::size_t coded;     // symbols coded: count, or where a bit symbol could not be
  uint32_t body_bytes;   // renormalisation steps; the share is body_bytes + 4 digits
  uint32_t range_after;  // the range after the last coded symbol
};

// Codes symbols[0..count) from low = 0 and range, as the encoder would from
// there, into its share, most significant digit first.
//   OUT window  room for count + 1 entries (the bytes before their carries)
//   OUT splits  room for count: each coded symbol's split (see SplitRecord)
//   OUT share   room for count + 4 bytes
BlockShare encode_share(const SplitTable& table, const uint8_t* symbols, std::size_t count,
                        uint32_t range, uint16_t* window, uint32_t* splits, uint8_t* share);

// One block to code into its share, as encode_share takes it.
struct ShareJob {
  const uint8_t* symbols;
  std::size_t count;
  uint32_t range;
  uint16_t* window;
  uint32_t* splits;
  uint8_t* share;
};

// Codes two blocks as encode_share does, in one loop: two independent
// chains, which a core runs side by side in little more time than one.
void encode_share_pair(const SplitTable& table, const ShareJob& a, const ShareJob& b,
                       BlockShare& a_share, BlockShare& b_share);

// A stream being joined from shares: its body and the four digits of low
// after the last share.
struct JoinedStream {
  PagedBytes* bytes = nullptr;
  // The body's last byte that is not 0xFF, plus one; 0 when there is none.
  // The bytes before it are final.
  uint64_t open_from = 0;
};

// Starts a stream: low = 0, four zero digits.
void start_joined_stream(JoinedStream& stream, PagedBytes& bytes);

// The body bytes joined so far: where the next share's first digit goes.
inline uint64_t joined_body_bytes(const JoinedStream& stream) { return stream.bytes->size() - 4; }

// Adds a share of body_bytes + 4 digits at the stream's end; range_after is
// the encoder's range after the share's last symbol. Returns low before the
// share was added (the four digits it was added to), which the block's
// check needs.
uint32_t join_share(JoinedStream& stream, const uint8_t* share, uint32_t body_bytes,
                    uint32_t range_after);

// How many leading bytes of the stream are final.
inline uint64_t final_bytes(const JoinedStream& stream) {
  return stream.open_from == 0 ? 0 : stream.open_from - 1;
}

// Checks a block's coded symbols from its place in the final stream: code
// starts at the big-endian digits bytes[0..4) minus low_before, modulo 2^32,
// and each symbol must lie in the sub-interval of the split it was coded
// with. Reads at most bytes[0 .. 4 + renormalisation steps], the last one
// only as a padding byte the decoder does not use. Returns count, or the
// index of the first symbol that is not the one sent.
//   IN  splits  as encode_share gave them
std::size_t check_share(const uint8_t* symbols, const uint32_t* splits, std::size_t count,
                        uint32_t low_before, const uint8_t* bytes);

}  // namespace coding
