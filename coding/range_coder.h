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
#pragma once

#include <cstdint>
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

// Range-codes values[1..n-1] in index order.
//   IN  model   finished
//   IN  values  n >= 2 values, each satisfying fits_model (values[0] is not coded)
//   OUT stream  replaced by the coded stream (body, flush, tail)
EncodedChannel encode_channel(const PositionModel& model, const int32_t* values, int32_t n,
                              std::vector<uint8_t>& stream);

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
