// standard_input.h - standard input read whole into memory, as far as a recording can reach,
// looking at the stop flag while the writer is slow.
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/common/failure.h"
#include "lib/input/held_bytes.h"

namespace input {

// Reads all of fd (standard input) into memory, up to the largest stream
// that can be measured: past that it stops at once. When memory runs out
// first, what was held goes and the rest is only counted, to tell a stream
// too long for any recording from one too long for this memory.
//   IN  header_bytes  the raw header's size, for the largest stream
//   IN  stop          InputOptions::stop
common::Failure read_all(int fd, int64_t header_bytes, HeldBytes& bytes,
                         const std::atomic<bool>* stop);

}  // namespace input
