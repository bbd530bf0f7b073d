// fingerprint.h - a summary of a recording's frames as first read, which every pass compares its
// own reading with: a file or memory that changes while it is measured is found, not measured.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/input/recording.h"

namespace input {

// Order-sensitive summary of frame bytes, chained block by block: blocks of
// whole frames give the same result however the frames are split, as long
// as every block but the last holds a multiple of 8 frames.
uint64_t fingerprint_frames(uint64_t state, const uint8_t* bytes, std::size_t size);

// The fingerprint of two pieces taken one after the other, from each piece's
// own fingerprint (each started from 0): every step of fingerprint_frames
// multiplies the state by one constant and adds something that does not
// depend on it, so a piece moves any state by a fixed multiple and offset.
// The first piece must be a whole number of 32-byte groups (8 frames).
//   IN  second_size  the second piece's size in bytes
uint64_t combine_fingerprints(uint64_t first, uint64_t second, std::size_t second_size);

// Reads every frame once, when the reader's frames may change: finds a file shorter than it said
// and takes the fingerprint (Recording::fingerprint) the passes compare with.
//   IN  stop  InputOptions::stop, looked at before each block
Failure first_read(Recording& recording, const std::atomic<bool>* stop);

}  // namespace input
