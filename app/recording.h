// recording.h - loading a recording's frames into its two channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// A recording split into its two channels, raw samples sign-extended.
struct Recording {
  int32_t frames = 0;
  std::vector<int32_t> lead;    // second value of every frame
  std::vector<int32_t> follow;  // first value of every frame
};

// A failure to load, with the exit status it maps to.
struct LoadFailure {
  int status = 0;       // 0 when loading succeeded
  std::string message;  // the problem, without the path
};

// Loads every whole frame after the header of the regular file at path.
LoadFailure load_recording(const char* path, Recording& recording);

// Loads from an open descriptor whose file is believed to be file_size bytes
// long; a file that turns out shorter is reported, not measured.
LoadFailure load_recording_from_fd(int fd, int64_t file_size, Recording& recording);

// Loads from the bytes of a whole file held in memory.
LoadFailure load_recording_from_memory(const uint8_t* bytes, std::size_t size,
                                       Recording& recording);

}  // namespace app
