// fingerprint.cpp - a summary of a recording's frames as first read, which every pass compares its
// own reading with: a file or memory that changes while it is measured is found, not measured.
#include "lib/input/fingerprint.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/common/frame.h"

namespace input {
namespace {

// Frames per read while loading; a multiple of 8, as fingerprint_frames needs.
constexpr int64_t kLoadBlockFrames = 1 << 16;

constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;

}  // namespace

uint64_t fingerprint_frames(uint64_t state, const uint8_t* bytes, std::size_t size) {
  // Four words at a time: their products are independent, so only one
  // multiply per 32 bytes waits on the one before.
  constexpr uint64_t kWeights[4] = {0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                    0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull};
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    uint64_t words[4];
    std::memcpy(words, bytes + at, sizeof words);
    const uint64_t mixed = words[0] * kWeights[0] + words[1] * kWeights[1] +
                           words[2] * kWeights[2] + words[3] * kWeights[3];
    state = (state + mixed) * kMix + 1;
  }
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    state = (state + word) * kMix + 1;
  }
  if (at < size) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + at, size - at);
    state = (state + word) * kMix + 1;
  }
  return state;
}

uint64_t combine_fingerprints(uint64_t first, uint64_t second, std::size_t second_size) {
  // fingerprint_frames's steps for second_size bytes: one per 32-byte group,
  // per 8-byte word after them, and for the bytes left over.
  uint64_t steps = second_size / 32 + second_size % 32 / 8 + (second_size % 8 != 0 ? 1 : 0);
  // Each step is state -> (state + w) * kMix + 1: the first piece's state
  // ends up multiplied by kMix to the power steps (mod 2^64).
  uint64_t multiplier = 1;
  for (uint64_t power = kMix; steps != 0; steps >>= 1, power *= power) {
    if ((steps & 1) != 0) multiplier *= power;
  }
  return first * multiplier + second;
}

Failure first_read(Recording& recording, const std::atomic<bool>* stop) {
  if (!recording.reader->may_change()) return {};
  std::vector<int16_t> block(
      static_cast<std::size_t>(std::min<int64_t>(kLoadBlockFrames, recording.frames) * 2));
  uint64_t fingerprint = 0;
  for (int64_t first = 0; first < recording.frames; first += kLoadBlockFrames) {
    if (common::stop_requested(stop)) return common::cancelled();
    const int64_t count = std::min(kLoadBlockFrames, recording.frames - first);
    const Failure failure = recording.reader->read(first, count, block.data());
    if (failure.failed()) return failure;
    fingerprint = fingerprint_frames(fingerprint, reinterpret_cast<const uint8_t*>(block.data()),
                                     static_cast<std::size_t>(count * common::kFrameBytes));
  }
  recording.fingerprint = fingerprint;
  recording.fingerprint_taken = true;
  return {};
}

}  // namespace input
