// recording.h - opening a recording and reading its frames back, pass after pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// An open file descriptor, closed when its owner goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A recording ready to be measured. The frames are not held as samples: each
// pass over the recording reads them again, block by block, either from the
// open file (the page cache keeps that cheap, and the process stays small) or
// from a copy of a file's bytes held in memory.
struct Recording {
  int32_t frames = 0;
  FileHandle file;                   // frames read from here when open
  std::vector<uint8_t> frame_bytes;  // otherwise held here, 4 bytes per frame
  // Summary of every frame byte as first read; a later pass that reads
  // something else reports the file as changed instead of measuring it.
  uint64_t fingerprint = 0;
};

// A failure to load, with the exit status it maps to.
struct LoadFailure {
  int status = 0;       // 0 when loading succeeded
  std::string message;  // the problem, without the path
};

// Opens the regular file at path and reads every whole frame after the header once.
LoadFailure load_recording(const char* path, Recording& recording);

// Same from an open descriptor (duplicated: the caller keeps its own) whose
// file is believed to be file_size bytes long; a file that turns out shorter
// is reported, not measured.
LoadFailure load_recording_from_fd(int fd, int64_t file_size, Recording& recording);

// Loads from the bytes of a whole file held in memory (copied).
LoadFailure load_recording_from_memory(const uint8_t* bytes, std::size_t size,
                                       Recording& recording);

// Reads count frames from index first into bytes (4 per frame, as in the file).
LoadFailure read_frames(const Recording& recording, int64_t first, int64_t count, uint8_t* bytes);

// Order-sensitive summary of frame bytes, chained block by block: blocks of
// whole frames give the same result however the frames are split, as long
// as every block but the last holds a multiple of 8 frames.
uint64_t fingerprint_frames(uint64_t state, const uint8_t* bytes, std::size_t size);

// Reads the whole recording into two int32 arrays (for tests and tools).
LoadFailure read_channels(const Recording& recording, std::vector<int32_t>& lead,
                          std::vector<int32_t>& follow);

}  // namespace app
