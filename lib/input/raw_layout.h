// raw_layout.h - recordings in the raw layout: a header that is skipped, then frames of two
// signed 16-bit little-endian values, read from a file in place or from bytes held in memory.
#pragma once

#include <cstdint>

#include "lib/input/held_bytes.h"
#include "lib/input/recording.h"

namespace input {

// A raw recording from an open descriptor (duplicated: the caller keeps its
// own) whose file is believed to be file_size bytes long, its frames after a
// header of header_bytes (>= 0); a file that turns out shorter, or cannot be
// read, is reported, not measured. Only the last frame is read here: the
// first pass over the frames takes their fingerprint.
Failure load_raw_fd(int fd, int64_t file_size, int64_t header_bytes, Recording& recording);

// A raw recording from bytes held in memory (taken), its frames after a header of header_bytes.
Failure load_raw_bytes(HeldBytes bytes, int64_t header_bytes, Recording& recording);

}  // namespace input
