// driver.cpp - command line, loading, stage order and exit status.
#include "app/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "coding/model.h"
#include "coding/range_coder.h"
#include "common/frame.h"
#include "predict/predictor.h"

#ifndef STEREO_RATIO_VERSION
#define STEREO_RATIO_VERSION "unknown"
#endif

namespace app {
namespace {

constexpr const char* kUsage = "usage: stereo-ratio FILE | --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Measures how well one stereo 16-bit recording compresses losslessly: a\n"
    "least-squares inter-channel predictor fitted over the whole recording, then\n"
    "a range coder with one static bit-position model. Both coded streams are\n"
    "decoded again and compared with what was coded.\n"
    "\n"
    "Input: a 64000-byte header (skipped, never read), then frames of two signed\n"
    "16-bit little-endian values: the first value of each frame is the follow\n"
    "channel, the second the lead channel. Trailing bytes that do not fill a\n"
    "frame are ignored. At least 2 frames, at most 2147483647.\n"
    "\n"
    "Output: two lines, lead channel first, then follow channel:\n"
    "  Compression ratio  R\n"
    "where R is the coded size over the raw size (2 bytes per frame), six decimals.\n"
    "\n"
    "Exit status, when the two lines are printed: the follow channel's verification\n"
    "count, which is n-4 for n > 5 frames (1 for n <= 5) when every decoded value\n"
    "matches; the shell sees it modulo 256. Any disagreement is also reported on\n"
    "stderr. When nothing is printed on stdout, the status is one of:\n"
    "  64  no input file given\n"
    "  65  the recording cannot be measured (too short, too long, or a residual\n"
    "      too large for the coder)\n"
    "  66  the file cannot be opened or read, or is not a regular file\n"
    "  71  out of memory\n"
    "  74  the results could not be written to stdout\n";

struct ChannelSpan {
  const char* name;
  const int32_t* values;
};

void report(const char* path, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "stereo-ratio: %s: %s\n", path, message.c_str());
}

std::string describe_errno(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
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
                  " while reading; it was shorter than its size said (did it shrink?)"};
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

LoadFailure load_recording_from_fd(int fd, int64_t file_size, Recording& recording) {
  const common::FrameCount count = common::frame_count_for_size(file_size);
  switch (count.verdict) {
    case common::SizeVerdict::kTooShort:
      return {kExitBadInput, "too short: " + std::to_string(file_size) +
                                 " bytes; a recording needs the 64000-byte header and at least 2 "
                                 "frames of 4 bytes (64008 bytes)"};
    case common::SizeVerdict::kTooLong:
      return {kExitBadInput, "too long: " + std::to_string(file_size) +
                                 " bytes holds more than 2147483647 frames, the most this tool "
                                 "can count"};
    case common::SizeVerdict::kOk:
      break;
  }
  const int32_t n = count.frames;
  recording.frames = n;
  recording.lead.assign(static_cast<std::size_t>(n), 0);
  recording.follow.assign(static_cast<std::size_t>(n), 0);

  constexpr std::size_t kChunkFrames = 1 << 16;
  std::vector<uint8_t> chunk(kChunkFrames * common::kFrameBytes);
  for (int64_t first = 0; first < n; first += static_cast<int64_t>(kChunkFrames)) {
    const int64_t frames = std::min<int64_t>(static_cast<int64_t>(kChunkFrames), n - first);
    LoadFailure failure =
        read_exact(fd, common::kHeaderSkip + first * common::kFrameBytes, chunk.data(),
                   static_cast<std::size_t>(frames * common::kFrameBytes));
    if (failure.status != 0) return failure;
    for (int64_t i = 0; i < frames; ++i) {
      const uint8_t* frame = &chunk[static_cast<std::size_t>(i * common::kFrameBytes)];
      const auto index = static_cast<std::size_t>(first + i);
      recording.follow[index] = common::sample_from_le16(frame[0], frame[1]);
      recording.lead[index] = common::sample_from_le16(frame[2], frame[3]);
    }
  }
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

namespace {

int measure(const char* path, Recording& recording) {
  const int32_t n = recording.frames;
  int32_t* const lead = recording.lead.data();
  int32_t* const follow = recording.follow.data();

  static predict::NormalEquations equations;  // large: kept off the stack
  equations = predict::NormalEquations{};
  predict::run_prediction_stage(equations, lead, follow, n);

  const ChannelSpan channels[2] = {{"lead", lead}, {"follow", follow}};
  // Every value that is counted or coded must fit the model's 24 positions;
  // check them all before anything is printed.
  for (int32_t i = 1; i < n; ++i) {
    for (const ChannelSpan& channel : channels) {
      if (!coding::fits_model(channel.values[i])) {
        report(path, std::string(channel.name) + " channel value " +
                         std::to_string(channel.values[i]) + " at index " + std::to_string(i) +
                         " is out of range: the coder takes magnitudes up to 8388607 (2^23 - 1)");
        return kExitBadInput;
      }
    }
  }

  coding::PositionModel model{};
  for (int32_t i = 22; i <= n - 2; ++i) {
    coding::count_value(model, lead[i]);
    coding::count_value(model, follow[i]);
  }
  coding::finish_model(model);

  std::vector<uint8_t> stream;
  int32_t status = 0;
  for (const ChannelSpan& channel : channels) {
    const coding::EncodedChannel encoded = coding::encode_channel(model, channel.values, n, stream);
    std::fputs(coding::ratio_line(stream.size(), n).c_str(), stdout);
    const coding::Verification verification = coding::verify_channel(
        model, channel.values, n, encoded.coded_end, stream.data(), stream.size());
    if (encoded.coded_end < n) {
      report(path, std::string(channel.name) + " channel could not be coded past index " +
                       std::to_string(encoded.coded_end) +
                       ": a bit symbol there met an empty interval (the value is far larger "
                       "than the model expects at that point)");
    }
    if (verification.mismatch_index != 0) {
      report(path, std::string(channel.name) + " channel failed verification at index " +
                       std::to_string(verification.mismatch_index) +
                       ": the decoded value differs from the coded one");
    }
    status = verification.count;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "stereo-ratio: cannot write the results: %s\n", std::strerror(errno));
    return kExitWriteFailed;
  }
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitWriteFailed;
  }
  if (first == "--version") {
    std::fputs("stereo-ratio " STEREO_RATIO_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : kExitWriteFailed;
  }
  const char* path = argv[1];
  try {
    Recording recording;
    const LoadFailure failure = load_recording(path, recording);
    if (failure.status != 0) {
      report(path, failure.message);
      return failure.status;
    }
    return measure(path, recording);
  } catch (const std::bad_alloc&) {
    report(path, "out of memory for the working buffers");
    return kExitOutOfMemory;
  }
}

}  // namespace app
