// recording.cpp - opening a recording and reading its frames back, pass after pass.
#include "app/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/exit_status.h"
#include "common/frame.h"

namespace app {
namespace {

// Frames per read while loading; a multiple of 8, as fingerprint_frames needs.
constexpr int64_t kLoadBlockFrames = 1 << 16;

// The error number comes in as an argument, so the caller's errno is read before the string
// building here, whose allocations may change it.
std::string describe_errno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Stores the frame count only for an accepted size; a refused one leaves recording.frames as it
// was, 0 for the loaders below, which reset the recording first. By the figures in the messages,
// 64008 bytes is the smallest size accepted: 64000 of header and 2 frames of 4.
LoadFailure check_size(int64_t file_size, Recording& recording) {
  const common::FrameCount count = common::frame_count_for_size(file_size);
  switch (count.verdict) {
    case common::SizeVerdict::kTooShort:
      return {kExitBadInput, "too short: " + std::to_string(file_size) +
                                 " bytes; a recording needs the 64000-byte header and at least 2 "
                                 "frames of 4 bytes (64008 bytes)"};
    case common::SizeVerdict::kTooLong:
      return {kExitBadInput, "too long: " + std::to_string(file_size) +
                                 " bytes hold more than 2147483647 frames, the most this tool "
                                 "can count"};
    case common::SizeVerdict::kOk:
      break;
  }
  recording.frames = count.frames;
  return {};
}

// Reads exactly size bytes at offset, retrying short reads; a premature end of
// file is reported as such.
LoadFailure read_exact(int fd, int64_t offset, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the descriptor's file position alone. That matters
    // because a duplicated descriptor shares its position with the caller's.
    const ssize_t got = pread(fd, buffer + done, size - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      // A signal arrived before any byte was read; done has not moved, so the same request is
      // simply repeated.
      if (errno == EINTR) continue;
      return {kExitCannotRead, describe_errno("cannot read", errno)};
    }
    // The loop never asks for 0 bytes, so a result of 0 can only mean the end of the file.
    if (got == 0) {
      return {kExitCannotRead,
              "the file ended at byte " + std::to_string(offset + static_cast<int64_t>(done)) +
                  " while being read; it is shorter than its size said (did it shrink?)"};
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Reads every frame once: finds a file shorter than its size and takes the fingerprint.
LoadFailure first_read(Recording& recording) {
  std::vector<uint8_t> block(static_cast<std::size_t>(kLoadBlockFrames * common::kFrameBytes));
  uint64_t fingerprint = 0;
  for (int64_t first = 0; first < recording.frames; first += kLoadBlockFrames) {
    // Only the last block can be short: 70000 frames are read as 65536 and then 4464. This keeps
    // the rule that each block before the last holds a multiple of 8 frames.
    const int64_t count = std::min(kLoadBlockFrames, recording.frames - first);
    const LoadFailure failure = read_frames(recording, first, count, block.data());
    if (failure.status != 0) return failure;
    fingerprint = fingerprint_frames(fingerprint, block.data(),
                                     static_cast<std::size_t>(count * common::kFrameBytes));
  }
  recording.fingerprint = fingerprint;
  return {};
}

}  // namespace

// 0 is a valid descriptor, so a negative number marks an empty handle; a handle that was moved
// from holds -1 and closes nothing.
FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one replaces it, or it would leak. The
    // self-assignment test above keeps this from closing the very descriptor being moved.
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// Each step multiplies the state so far, modulo 2^64, which makes the order of the steps count.
// The added 1 makes the length of a run of zero bytes count too: from state 0, a zero word gives 1
// rather than 0 again.
uint64_t fingerprint_frames(uint64_t state, const uint8_t* bytes, std::size_t size) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  // Four words at a time: their products are independent, so only one
  // multiply per 32 bytes waits on the one before.
  constexpr uint64_t kWeights[4] = {0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                    0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull};
  std::size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    uint64_t words[4];
    // memcpy reads the words whatever the alignment of bytes, in the machine's own byte order.
    std::memcpy(words, bytes + at, sizeof words);
    const uint64_t mixed = words[0] * kWeights[0] + words[1] * kWeights[1] +
                           words[2] * kWeights[2] + words[3] * kWeights[3];
    state = (state + mixed) * kMix + 1;
  }
  // One to three words left over take a different step from four together, so splitting a stream
  // anywhere but at a multiple of 32 bytes, 8 frames, would change the result.
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    state = (state + word) * kMix + 1;
  }
  if (at < size) {
    uint64_t word = 0;
    // The 1 to 7 bytes left are padded with zeros to a word.
    std::memcpy(&word, bytes + at, size - at);
    state = (state + word) * kMix + 1;
  }
  return state;
}

LoadFailure read_frames(const Recording& recording, int64_t first, int64_t count, uint8_t* bytes) {
  const auto size = static_cast<std::size_t>(count * common::kFrameBytes);
  if (recording.file.get() >= 0) {
    // Offsets in the file count the header: with 64000 bytes of it, frame 65536 starts at byte
    // 326144. The copy in memory below has no header, so its offsets start at the first frame.
    // Neither branch compares first and count with recording.frames; the caller keeps them in
    // range.
    return read_exact(recording.file.get(), common::kHeaderSkip + first * common::kFrameBytes,
                      bytes, size);
  }
  std::memcpy(bytes, recording.frame_bytes.data() + first * common::kFrameBytes, size);
  return {};
}

LoadFailure load_recording_from_fd(int fd, int64_t file_size, Recording& recording) {
  // Drops whatever an earlier load left, closing its file, so fd must not be the descriptor that
  // recording itself owns.
  recording = Recording{};
  LoadFailure failure = check_size(file_size, recording);
  if (failure.status != 0) return failure;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return {kExitCannotRead, describe_errno("cannot keep the file open", errno)};
  recording.file = FileHandle(own);
  return first_read(recording);
}

LoadFailure load_recording_from_memory(const uint8_t* bytes, std::size_t size,
                                       Recording& recording) {
  recording = Recording{};
  const LoadFailure failure = check_size(static_cast<int64_t>(size), recording);
  if (failure.status != 0) return failure;
  // Stepping over the header is valid only after check_size has refused anything shorter.
  const uint8_t* frames = bytes + common::kHeaderSkip;
  // Copies whole frames only, so odd bytes after the last one are dropped. The count is widened to
  // 64 bits first, as 4 times a large int32_t count would overflow.
  recording.frame_bytes.assign(frames, frames + int64_t{recording.frames} * common::kFrameBytes);
  return first_read(recording);
}

LoadFailure load_recording(const char* path, Recording& recording) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for the
  // regular files that get past the check below.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {kExitCannotRead, describe_errno("cannot open", errno)};
  // Closes fd on every return below; a successful load keeps its own duplicate.
  const FileHandle file(fd);
  struct stat info;
  // Inspects the open descriptor rather than the path, so the file checked is the file read even
  // if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0) return {kExitCannotRead, describe_errno("cannot inspect", errno)};
  if (S_ISDIR(info.st_mode)) return {kExitCannotRead, "is a directory, not a recording"};
  if (!S_ISREG(info.st_mode)) {
    return {kExitCannotRead, "not a regular file (a pipe or a device cannot be measured)"};
  }
  return load_recording_from_fd(fd, static_cast<int64_t>(info.st_size), recording);
}

LoadFailure read_channels(const Recording& recording, std::vector<int32_t>& lead,
                          std::vector<int32_t>& follow) {
  const auto n = static_cast<std::size_t>(recording.frames);
  lead.assign(n, 0);
  follow.assign(n, 0);
  std::vector<uint8_t> bytes(n * common::kFrameBytes);
  const LoadFailure failure = read_frames(recording, 0, recording.frames, bytes.data());
  if (failure.status != 0) return failure;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t* frame = bytes.data() + i * common::kFrameBytes;
    // In a frame the follow sample comes first and the lead sample second, each low byte first.
    follow[i] = common::sample_from_le16(frame[0], frame[1]);
    lead[i] = common::sample_from_le16(frame[2], frame[3]);
  }
  return {};
}

}  // namespace app
