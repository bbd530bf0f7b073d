// frame.h - the input file layout: header, frames, channels, frame count.
#pragma once

#include <cstdint>

namespace common {

// The raw layout's header is skipped without being read or checked: 64000
// bytes unless the caller gives another size (none, for a stream from a pipe).
inline constexpr int64_t kHeaderSkip = 64000;
// A frame is two 16-bit little-endian values: follow channel first, then lead.
inline constexpr int64_t kFrameBytes = 4;
// The coder needs at least one coded value after the uncoded first one.
inline constexpr int32_t kMinFrames = 2;
// The frame count is a signed 32-bit value everywhere.
inline constexpr int64_t kMaxFrames = 0x7FFFFFFF;

enum class SizeVerdict {
  kOk,
  kTooShort,  // fewer than kMinFrames whole frames after the header
  kTooLong,   // more than kMaxFrames whole frames
};

struct FrameCount {
  SizeVerdict verdict;
  int32_t frames;  // whole frames after the header; 0 unless verdict is kOk
};

// Derives the frame count from the file size in bytes. Trailing bytes that do
// not fill a whole frame are ignored.
//   IN  file_size     size of the whole file, header included (>= 0)
//   IN  header_bytes  size of the header (>= 0)
constexpr FrameCount frame_count_for_size(int64_t file_size, int64_t header_bytes = kHeaderSkip) {
  // Subtracted first: a header near the largest int64 must not overflow a sum.
  if (file_size < header_bytes || (file_size - header_bytes) / kFrameBytes < kMinFrames) {
    return {SizeVerdict::kTooShort, 0};
  }
  const int64_t frames = (file_size - header_bytes) / kFrameBytes;
  if (frames > kMaxFrames) return {SizeVerdict::kTooLong, 0};
  return {SizeVerdict::kOk, static_cast<int32_t>(frames)};
}

// Sign-extends one little-endian 16-bit value.
constexpr int32_t sample_from_le16(uint8_t low_byte, uint8_t high_byte) {
  const int32_t bits = low_byte | (high_byte << 8);
  return bits >= 0x8000 ? bits - 0x10000 : bits;
}

}  // namespace common
