// encoder.h - the range encoder: both channels' values into their coded streams.
//
// Read me first: the stream's layout, the carry that walks back through 0xFF
// bytes and the bit symbol that cannot be coded are told once, in the
// read-me-first of symbols.h, which the encoder shares with its decoders.
// Besides those:
// - The fast encoder notes carries next to the bytes and settles them when
//   its window joins the stream; bytes before the stream's last non-0xFF
//   byte can no longer change, and only those are read by a decoder that
//   runs right behind the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/coding/byte_store.h"
#include "lib/coding/decoder.h"
#include "lib/coding/model.h"
#include "lib/coding/symbols.h"

namespace coding {

// The result of coding one channel.
struct EncodedChannel {
  // n when values 1..n-1 were all coded. Otherwise the index of the value
  // that holds a bit symbol whose sub-interval was empty: coding ended at
  // that symbol and the stream was flushed there.
  int32_t coded_end;
};

// One channel's encoder, fed values block by block. Body bytes go to a window
// first; a carry out of low is not walked back at once but noted next to the
// byte shifted out after it, and settled (backwards, through any 0xFF bytes)
// when the window joins the stream. The bytes that come out are those of the
// immediate backward walk.
struct ChannelEncoder {
  PagedBytes* stream = nullptr;
  uint64_t low = 0;  // bit 32: a carry not yet noted
  uint32_t range = 0xFFFFFFFFu;
  uint32_t out = 0;  // bytes in the window
  // Bits 0..7: a byte; bit 8: a carry out of low that came before it, to be
  // added to the byte before. Grown as the symbols need it, to kCoderWindow.
  std::vector<uint16_t> window;
  int32_t coded_end = 0;         // 0 while coding goes on; else as EncodedChannel
  std::vector<uint8_t> symbols;  // the block's values as symbols when nobody records them
  std::vector<uint32_t> splits;  // the block's splits when nobody records them
  std::vector<uint8_t> settled;  // the window's bytes, carries added, on their way out
};

// Starts coding into stream (cleared).
void start_encoder(ChannelEncoder& encoder, PagedBytes& stream);

// Codes the values at indices first .. first+count-1 of two channels at once,
// interleaving their symbols (two independent chains). A channel whose coding
// has ended (coded_end != 0) is skipped. Scratch memory is about 120 bytes
// per value of a block when its splits are recorded; without a record the
// block is coded in pieces of a few thousand values.
//   IN  values[c][k]  the value at index first + k, each satisfying fits_model
void encode_block_pair(const SplitTable& table, ChannelEncoder* encoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count,
                       SplitRecord* record = nullptr);

// Codes one channel's values at indices first .. first+count-1 (channel c of
// record, which receives their splits) and, in the same loop, checks an
// earlier block of that channel with decoder: two independent chains side by
// side, as encode_block_pair runs two channels. The check is that of
// check_block_pair for the one channel: it must not need stream bytes past
// the decoder's stream_size. Without a decoder only the coding is done.
//   IN  values        each satisfying fits_model
//   IN  check_values  the earlier block's values, check_count of them from
//                     index check_first, coded with check_record; nullptr:
//                     the symbols the encoder expanded them to, kept in
//                     check_record, are checked (no second expansion)
void encode_and_check_block(const SplitTable& table, ChannelEncoder& encoder, const int32_t* values,
                            int32_t first, int32_t count, SplitRecord& record, int c,
                            ChannelDecoder* decoder, const int32_t* check_values,
                            int32_t check_first, int32_t check_count,
                            const SplitRecord* check_record);

// Flushes low and the tail; afterwards coded_end is n or where coding ended.
void finish_encoder(ChannelEncoder& encoder, int32_t n);

// Moves the encoder's window (carries settled so far) into its stream.
void flush_encoder_window(ChannelEncoder& encoder);

// How many leading bytes of a stream being written are final: all before
// its last byte that is not 0xFF (a later carry stops at that byte).
uint64_t settled_bytes(PagedBytes& stream);

// Range-codes values[1..n-1] in index order.
//   IN  model   finished
//   IN  values  n >= 2 values, each satisfying fits_model (values[0] is not coded)
//   OUT stream  replaced by the coded stream (body, flush, tail)
EncodedChannel encode_channel(const PositionModel& model, const int32_t* values, int32_t n,
                              std::vector<uint8_t>& stream);

}  // namespace coding
