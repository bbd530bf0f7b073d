// raw_layout.cpp - recordings in the raw layout: a header that is skipped, then frames of two
// signed 16-bit little-endian values, read from a file in place or from bytes held in memory.
#include "lib/input/raw_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "lib/common/count_text.h"
#include "lib/common/frame.h"
#include "lib/input/file_handle.h"

namespace input {
namespace {

// Raw frames are little-endian 16-bit values; the passes take host int16.
void frames_from_little_endian(int16_t* frames, std::size_t values) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (std::size_t i = 0; i < values; ++i) {
    const auto bits = static_cast<uint16_t>(frames[i]);
    frames[i] = static_cast<int16_t>(static_cast<uint16_t>((bits >> 8) | (bits << 8)));
  }
#else
  (void)frames;
  (void)values;
#endif
}

Failure check_raw_size(int64_t file_size, int64_t header_bytes, Recording& recording) {
  // Nothing at all says more than any layout's sizes would.
  if (file_size == 0) return common::invalid_input("empty file");

  const common::FrameCount count = common::frame_count_for_size(file_size, header_bytes);
  switch (count.verdict) {
    case common::SizeVerdict::kTooShort:
      // In unsigned arithmetic: any header size plus 8 fits.
      return common::invalid_input(
          "too short: " + common::count_text(file_size, "byte") + "; a recording needs " +
          (header_bytes > 0 ? "the " + std::to_string(header_bytes) + "-byte header and " : "") +
          "at least 2 frames of 4 bytes (" +
          std::to_string(static_cast<uint64_t>(header_bytes) + 8) + " bytes)");
    case common::SizeVerdict::kTooLong:
      return common::invalid_input("too long: " + std::to_string(file_size) +
                                   " bytes hold more than 2147483647 frames, the most this tool "
                                   "can count");
    case common::SizeVerdict::kOk:
      break;
  }
  recording.frames = count.frames;
  return {};
}

// Reads exactly size bytes at offset, retrying short reads. A file that ends
// early has shrunk since its size was taken.
Failure read_exact(int fd, int64_t offset, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, buffer + done, size - done,
                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return common::system_failure("cannot read", errno);
    }
    if (got == 0) return common::cannot_read("the file shrank while it was being measured");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// A raw recording in a file: frames after the header, read with pread.
class RawFileReader final : public FrameReader {
 public:
  RawFileReader(FileHandle file, int64_t header_bytes)
      : file_(std::move(file)), header_bytes_(header_bytes) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    const Failure failure = read_exact(file_.get(), header_bytes_ + first * common::kFrameBytes,
                                       reinterpret_cast<uint8_t*>(frames),
                                       static_cast<std::size_t>(count * common::kFrameBytes));
    if (!failure.failed()) frames_from_little_endian(frames, static_cast<std::size_t>(count * 2));
    return failure;
  }
  bool may_change() const override { return true; }

 private:
  FileHandle file_;
  int64_t header_bytes_;
};

// A raw recording held in memory: the frames after the header.
class RawBytesReader final : public FrameReader {
 public:
  RawBytesReader(HeldBytes bytes, int64_t header_bytes)
      : bytes_(std::move(bytes)), header_bytes_(header_bytes) {}
  Failure read(int64_t first, int64_t count, int16_t* frames) override {
    bytes_.copy(static_cast<uint64_t>(header_bytes_ + first * common::kFrameBytes), frames,
                static_cast<std::size_t>(count * common::kFrameBytes));
    frames_from_little_endian(frames, static_cast<std::size_t>(count * 2));
    return {};
  }
  bool may_change() const override { return false; }

 private:
  HeldBytes bytes_;
  int64_t header_bytes_;
};

// Reads the last frame: finds a file shorter than it said, or one that
// cannot be read, before any pass starts.
Failure read_last_frame(Recording& recording) {
  int16_t frame[2];
  return recording.reader->read(recording.frames - 1, 1, frame);
}

// What the raw layout is, after a header of header_bytes.
InputInfo raw_info(int64_t header_bytes) {
  InputInfo info;
  info.format = "raw";
  const std::string frames = "signed 16-bit little-endian frames";
  info.format_description =
      header_bytes > 0 ? frames + " after a " + std::to_string(header_bytes) + "-byte header"
                       : frames + ", no header";
  info.encoding = "16-bit PCM";
  return info;
}

}  // namespace

// A raw recording from bytes held in memory.
Failure load_raw_bytes(HeldBytes bytes, int64_t header_bytes, Recording& recording) {
  const Failure failure =
      check_raw_size(static_cast<int64_t>(bytes.size()), header_bytes, recording);
  if (failure.failed()) return failure;
  recording.reader = std::make_unique<RawBytesReader>(std::move(bytes), header_bytes);
  recording.info = raw_info(header_bytes);
  return {};
}

Failure load_raw_fd(int fd, int64_t file_size, int64_t header_bytes, Recording& recording) {
  recording = Recording{};
  const Failure failure = check_raw_size(file_size, header_bytes, recording);
  if (failure.failed()) return failure;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return common::system_failure("cannot keep the file open", errno);
  recording.reader = std::make_unique<RawFileReader>(FileHandle(own), header_bytes);
  recording.info = raw_info(header_bytes);
  return read_last_frame(recording);
}

}  // namespace input
