// range_coder.h - the 32-bit binary range coder, its verifying decoder, the ratio line.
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
// - The fast encoder notes carries next to the bytes and settles them when
//   its window joins the stream; bytes before the stream's last non-0xFF
//   byte can no longer change, and only those are read by a decoder that
//   runs right behind the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coding/model.h"
#include "common/int_conv.h"

namespace coding {

// Bytes that close every stream: four bytes of low and three zero bytes.
inline constexpr int kFlushBytes = 4;
inline constexpr int kTailBytes = 3;

// The interval split at a position: range * p rounded to double, truncated.
inline uint32_t split_point(uint32_t range, float bit_probability) {
  const double product = static_cast<double>(range) * static_cast<double>(bit_probability);
  return static_cast<uint32_t>(common::truncate_to_int32(product));
}

// The result of coding one channel.
struct EncodedChannel {
  // n when values 1..n-1 were all coded. Otherwise the index of the value
  // that holds a bit symbol whose sub-interval was empty: coding ended at
  // that symbol and the stream was flushed there.
  int32_t coded_end;
};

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

// A byte stream that grows by whole pages: growing never copies what is
// there, so a long stream costs its own size and no more. Pages whose bytes
// are no longer needed can be let go (release_below); they are kept for the
// pages still to come, so that memory the process has already touched is
// written again instead of new memory.
class PagedBytes {
 public:
  static constexpr int kPageBits = 20;
  static constexpr uint64_t kPageSize = uint64_t{1} << kPageBits;

  uint64_t size() const { return size_; }
  // Where the bytes still held begin: 0 until pages were let go.
  uint64_t kept_from() const { return first_kept_ << kPageBits; }
  void clear() {
    release_below(size_, [](const uint8_t*, uint64_t) {});
    pages_.clear();
    size_ = 0;
    first_kept_ = 0;
  }
  void append(const uint8_t* bytes, uint64_t count);
  // Copies bytes [at, at + count), which must lie within [kept_from(), size()).
  void read(uint64_t at, uint64_t count, uint8_t* out) const;
  uint8_t& operator[](uint64_t at) { return pages_[at >> kPageBits][at & (kPageSize - 1)]; }
  // Calls f(pointer, length) for the bytes still held, in order.
  template <typename F>
  void for_each_piece(F&& f) const {
    for (uint64_t at = kept_from(); at < size_; at += kPageSize) {
      f(pages_[at >> kPageBits].get(), size_ - at < kPageSize ? size_ - at : kPageSize);
    }
  }
  // Lets go of the whole pages below offset, after f(pointer, length) has
  // seen each of them, in order. Their bytes may not be read again.
  template <typename F>
  void release_below(uint64_t offset, F&& f) {
    const uint64_t end = (offset < size_ ? offset : size_) >> kPageBits;
    for (; first_kept_ < end; ++first_kept_) {
      f(pages_[first_kept_].get(), kPageSize);
      spare_.push_back(std::move(pages_[first_kept_]));
    }
  }
  // The whole stream; no page may have been let go.
  std::vector<uint8_t> to_vector() const;

 private:
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;  // pages let go, for reuse
  uint64_t size_ = 0;
  uint64_t first_kept_ = 0;  // pages before this one were let go
};

// Bytes the coders keep at hand: the encoder's output before it joins the
// stream, the decoder's input taken from it.
inline constexpr uint32_t kCoderWindow = 1 << 16;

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
  // added to the byte before.
  std::vector<uint16_t> window;
  int32_t coded_end = 0;         // 0 while coding goes on; else as EncodedChannel
  std::vector<uint8_t> symbols;  // the block's values as symbols
  std::vector<uint32_t> splits;  // the block's splits when nobody records them
  std::vector<uint8_t> settled;  // the window's bytes, carries added, on their way out
};

// The finished model's probabilities as doubles, with room for the decoder
// to run past the last position on a damaged stream without reading beyond;
// and, by symbol byte (position | kind << 5), each probability as a 24-bit
// significand and the shift that turns range * significand into range * p.
struct SplitTable {
  double probability[32];
  uint64_t significand[128];
  uint32_t shift[128];
};
SplitTable make_split_table(const PositionModel& model);

// Symbol bytes, as the fast coders walk a block: bits 0..4 hold the model
// position, bits 5..6 the Symbol.
inline constexpr uint32_t kSymbolKindShift = 5;

// Writes the symbols of values[0..count), value after value, as symbol
// bytes; returns how many there are.
//   IN  values   each satisfying fits_model
//   OUT symbols  room for kModelPositions * count bytes
std::size_t expand_symbols(const int32_t* values, int32_t count, uint8_t* symbols);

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

inline bool integer_split_is_exact(const SplitTable& table, uint32_t symbol, uint32_t range) {
  const uint64_t product = uint64_t{range} * table.significand[symbol];
  return ((product + 4) >> table.shift[symbol]) == (product >> table.shift[symbol]);
}

// Starts coding into stream (cleared).
void start_encoder(ChannelEncoder& encoder, PagedBytes& stream);

// The splits a block's symbols were coded with, channel by channel, in
// symbol order: x in bits 0..30 (x is below 2^31), bit 31 set where the
// symbol's range needed the renormalisation step.
struct SplitRecord {
  std::vector<uint32_t> splits[2];
  std::size_t count[2] = {0, 0};
  uint64_t renorms[2] = {0, 0};  // bytes a decoder reads for the block
};

// Codes the values at indices first .. first+count-1 of two channels at once,
// interleaving their symbols (two independent chains). A channel whose coding
// has ended (coded_end != 0) is skipped. Scratch memory is about 120 bytes
// per value of a block when its splits are recorded; without a record the
// block is coded in pieces of a few thousand values.
//   IN  values[c][k]  the value at index first + k, each satisfying fits_model
void encode_block_pair(const SplitTable& table, ChannelEncoder* encoders[2],
                       const int32_t* const values[2], int32_t first, int32_t count,
                       SplitRecord* record = nullptr);

// Flushes low and the tail; afterwards coded_end is n or where coding ended.
void finish_encoder(ChannelEncoder& encoder, int32_t n);

// One channel's verifying decoder, fed the expected values block by block.
struct ChannelDecoder {
  const PagedBytes* stream = nullptr;
  uint64_t stream_size = 0;
  uint64_t window_start = 0;  // stream offset of window[0]
  uint32_t window_length = 0;
  uint32_t in = 0;  // next byte, within the window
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

// Moves the encoder's window (carries settled so far) into its stream.
void flush_encoder_window(ChannelEncoder& encoder);

// How many leading bytes of a stream being written are final: all before
// its last byte that is not 0xFF (a later carry stops at that byte).
uint64_t settled_bytes(PagedBytes& stream);

// The stream offset of the next byte the decoder reads.
uint64_t decoder_position(const ChannelDecoder& decoder);

// Lets the decoder read up to stream_size bytes (at most the stream's size).
void extend_decoder(ChannelDecoder& decoder, uint64_t stream_size);

// The verification count from a finished decoder.
Verification finish_decoder(const ChannelDecoder& decoder, int32_t n);

// Range-codes values[1..n-1] in index order.
//   IN  model   finished
//   IN  values  n >= 2 values, each satisfying fits_model (values[0] is not coded)
//   OUT stream  replaced by the coded stream (body, flush, tail)
EncodedChannel encode_channel(const PositionModel& model, const int32_t* values, int32_t n,
                              std::vector<uint8_t>& stream);

// Decodes values 1..coded_end-1 from the stream and compares each with the
// value that was coded. Never reads outside stream[0..stream_size).
Verification verify_channel(const PositionModel& model, const int32_t* values, int32_t n,
                            int32_t coded_end, const uint8_t* stream, uint64_t stream_size);

// stream_bytes * 0.5 / n: the coded size over one channel's raw size.
double compression_ratio(uint64_t stream_bytes, int32_t n);

// "Compression ratio % f\n" for the ratio, with the exact binary value
// rounded to six decimals and a tie rounded up (printf would round it to even).
std::string ratio_line(uint64_t stream_bytes, int32_t n);

// The value in fixed notation with six decimals, a tie rounded up; a blank
// stands before it as the printf space flag puts it before a non-negative
// number. value must be finite, non-negative and below 2^40.
std::string format_fixed6_half_up(double value);

}  // namespace coding
