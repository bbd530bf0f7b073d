// recording.cpp - loading a recording's frames into its two channels.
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

std::string describe_errno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Checks the size and sizes the channels; frames then come from the caller.
LoadFailure prepare(int64_t file_size, Recording& recording) {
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
  recording.lead.assign(static_cast<std::size_t>(count.frames), 0);
  recording.follow.assign(static_cast<std::size_t>(count.frames), 0);
  return {};
}

void split_frames(const uint8_t* bytes, int64_t first_frame, int64_t frame_count,
                  Recording& recording) {
  for (int64_t i = 0; i < frame_count; ++i) {
    const uint8_t* frame = bytes + i * common::kFrameBytes;
    const auto index = static_cast<std::size_t>(first_frame + i);
    recording.follow[index] = common::sample_from_le16(frame[0], frame[1]);
    recording.lead[index] = common::sample_from_le16(frame[2], frame[3]);
  }
}

// Reads exactly size bytes at offset, retrying short reads; a premature end of
// file is reported as such.
LoadFailure read_exact(int fd, int64_t offset, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, buffer + done, size - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {kExitCannotRead, describe_errno("cannot read", errno)};
    }
    if (got == 0) {
      return {kExitCannotRead,
              "the file ended at byte " + std::to_string(offset + static_cast<int64_t>(done)) +
                  " while being read; it is shorter than its size said (did it shrink?)"};
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

LoadFailure load_recording_from_fd(int fd, int64_t file_size, Recording& recording) {
  LoadFailure failure = prepare(file_size, recording);
  if (failure.status != 0) return failure;
  const int64_t n = recording.frames;
  constexpr int64_t kChunkFrames = 1 << 16;
  std::vector<uint8_t> chunk(static_cast<std::size_t>(kChunkFrames * common::kFrameBytes));
  for (int64_t first = 0; first < n; first += kChunkFrames) {
    const int64_t frames = std::min(kChunkFrames, n - first);
    failure = read_exact(fd, common::kHeaderSkip + first * common::kFrameBytes, chunk.data(),
                         static_cast<std::size_t>(frames * common::kFrameBytes));
    if (failure.status != 0) return failure;
    split_frames(chunk.data(), first, frames, recording);
  }
  return {};
}

LoadFailure load_recording_from_memory(const uint8_t* bytes, std::size_t size,
                                       Recording& recording) {
  const LoadFailure failure = prepare(static_cast<int64_t>(size), recording);
  if (failure.status != 0) return failure;
  split_frames(bytes + common::kHeaderSkip, 0, recording.frames, recording);
  return {};
}

LoadFailure load_recording(const char* path, Recording& recording) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for the
  // regular files that get past the check below.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {kExitCannotRead, describe_errno("cannot open", errno)};
  struct stat info;
  LoadFailure failure;
  if (fstat(fd, &info) != 0) {
    failure = {kExitCannotRead, describe_errno("cannot inspect", errno)};
  } else if (S_ISDIR(info.st_mode)) {
    failure = {kExitCannotRead, "is a directory, not a recording"};
  } else if (!S_ISREG(info.st_mode)) {
    failure = {kExitCannotRead, "not a regular file (a pipe or a device cannot be measured)"};
  } else {
    failure = load_recording_from_fd(fd, static_cast<int64_t>(info.st_size), recording);
  }
  close(fd);
  return failure;
}

}  // namespace app
