// driver.h - command line, loading, stage order and exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Exit statuses of runs that print no result. A run that prints its two lines
// exits with the follow channel's verification count instead.
inline constexpr int kExitUsage = 64;        // no input path given
inline constexpr int kExitBadInput = 65;     // the recording cannot be measured
inline constexpr int kExitCannotRead = 66;   // the file cannot be opened or read
inline constexpr int kExitOutOfMemory = 71;  // a working buffer could not be allocated
inline constexpr int kExitWriteFailed = 74;  // the results could not be written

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

// Loads the recording at path: every whole frame after the header.
LoadFailure load_recording(const char* path, Recording& recording);

// Loads from an open descriptor whose file is believed to be file_size bytes
// long; a file that turns out shorter is reported, not measured.
LoadFailure load_recording_from_fd(int fd, int64_t file_size, Recording& recording);

// The whole tool: argv -> output lines -> exit status.
int run(int argc, char** argv);

}  // namespace app
