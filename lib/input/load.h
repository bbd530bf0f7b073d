// load.h - a file, standard input or a file's bytes loaded as a recording: an audio file decoded,
// anything else read in the raw layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/input/held_bytes.h"
#include "lib/input/recording.h"

namespace input {

// Opens the file at path ("-": standard input, measured in place when it is a
// regular file, else held in memory) and reads every frame once. An audio file is decoded (see
// InputKind); any other is read in the raw layout.
Failure load_file(const std::string& path, const InputOptions& options, Recording& recording);

// The same for the bytes of a whole file held in memory (copied, or taken).
Failure load_file_bytes(const uint8_t* bytes, std::size_t size, const InputOptions& options,
                        Recording& recording);
Failure load_file_bytes(HeldBytes bytes, const InputOptions& options, Recording& recording);

}  // namespace input
