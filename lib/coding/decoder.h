// decoder.h - the verifying decoders: the check right behind the encoder, and the full decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/coding/byte_store.h"
#include "lib/coding/model.h"
#include "lib/coding/symbols.h"

namespace coding {

struct Verification {
  // The verification count: the first index whose decoded value differs, if
  // that index is at most max(n-4, 1); otherwise coded_end when coding ended
  // early; otherwise max(n-4, 1).
  int32_t count;
  // The first index whose decoded value differs from the coded one, or 0
  // when every decoded value matches. Every coded value is compared, the
  // last three included.
  int32_t mismatch_index;
};

// One channel's verifying decoder, fed the expected values block by block.
struct ChannelDecoder {
  const PagedBytes* stream = nullptr;
  uint64_t stream_size = 0;
  uint64_t window_start = 0;  // stream offset of window[0]
  uint32_t window_length = 0;
  uint32_t in = 0;  // next byte, within the window
  // Up to kCoderWindow bytes of the stream, then a zero; as long as that needs.
  std::vector<uint8_t> window;
  uint32_t range = 0xFFFFFFFFu;
  uint32_t code = 0;
  int32_t end = 0;               // decode values 1 .. end-1 (the channel's coded_end)
  int32_t mismatch = 0;          // first index that differs; 0 while all match
  std::vector<uint8_t> symbols;  // the block's values as symbols, for checking
};

// Reads at most stream_size bytes of stream; past them the decoder sees zeros.
void start_decoder(ChannelDecoder& decoder, const PagedBytes& stream, uint64_t stream_size,
                   int32_t coded_end);

// Decodes the values at indices first .. first+count-1 (those below the
// channel's end) of two channels at once and compares them with values[c].
// Stops a channel at its first mismatch.
void decode_block_pair(const SplitTable& table, ChannelDecoder* decoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count);

// Decodes a block again right behind the encoder, checking every symbol
// against the one its value was sent as. The decoder's range follows the
// same symbols as the encoder's did, so while they agree its splits are the
// encoder's: they are taken from record instead of being computed again.
// The first disagreement stops the channel (mismatch). The decoder must not
// need stream bytes past its stream_size: extend it first.
void check_block_pair(ChannelDecoder* decoders[2], const int32_t* const values[2], int32_t first,
                      int32_t count, const SplitRecord& record);

// The stream offset of the next byte the decoder reads.
uint64_t decoder_position(const ChannelDecoder& decoder);

// Lets the decoder read up to stream_size bytes (at most the stream's size).
void extend_decoder(ChannelDecoder& decoder, uint64_t stream_size);

// Takes into the decoder's window the bytes an extend_decoder let it reach
// since the window was filled: decode_block_pair reads a window that ends
// before kCoderWindow as the stream's end (the check refills it itself).
void refresh_decoder_window(ChannelDecoder& decoder);

// The verification count from a finished decoder.
Verification finish_decoder(const ChannelDecoder& decoder, int32_t n);

// Decodes values 1..coded_end-1 from the stream and compares each with the
// value that was coded. Never reads outside stream[0..stream_size).
Verification verify_channel(const PositionModel& model, const int32_t* values, int32_t n,
                            int32_t coded_end, const uint8_t* stream, uint64_t stream_size);

}  // namespace coding
