// load.cpp - a file, standard input or a file's bytes loaded as a recording: an audio file decoded,
// anything else read in the raw layout.
#include "lib/input/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/input/audio_file.h"
#include "lib/input/file_handle.h"
#include "lib/input/fingerprint.h"
#include "lib/input/raw_layout.h"
#include "lib/input/standard_input.h"

namespace input {

Failure load_file_bytes(HeldBytes bytes, const InputOptions& options, Recording& recording) {
  recording = Recording{};
  if (options.input == InputKind::kAuto) {
    bool recognised = false;
    const Failure failure = load_audio_bytes(bytes, options, recording, recognised);
    if (recognised || failure.failed()) return failure;
  }
  return load_raw_bytes(std::move(bytes), options.raw_header_bytes, recording);
}

Failure load_file_bytes(const uint8_t* bytes, std::size_t size, const InputOptions& options,
                        Recording& recording) {
  // Copied piece by piece, looking at stop before each: an hour's bytes take
  // seconds to copy on a busy machine.
  HeldBytes held;
  for (std::size_t done = 0; done < size;) {
    if (common::stop_requested(options.stop)) return common::cancelled();
    const std::size_t count = std::min(size - done, HeldBytes::kPieceBytes);
    if (!held.append(bytes + done, count)) {
      return {common::ErrorCode::kOutOfMemory, "out of memory"};
    }
    done += count;
  }
  return load_file_bytes(std::move(held), options, recording);
}

namespace {

// A regular file open at fd, measured in place: an audio file, or else a raw recording.
Failure load_open_file(int fd, const struct stat& info, const InputOptions& options,
                       Recording& recording) {
  Failure failure;
  bool recognised = false;
  if (options.input == InputKind::kAuto) {
    failure = load_audio_fd(fd, options, recording, recognised);
    if (failure.failed()) return failure;
    if (recognised) failure = first_read(recording, options.stop);
  }
  if (!recognised) {
    failure =
        load_raw_fd(fd, static_cast<int64_t>(info.st_size), options.raw_header_bytes, recording);
  }
  // The file as it was opened: a table that resumes compares it with the file then.
  recording.info.file_size = static_cast<int64_t>(info.st_size);
  recording.info.file_mtime_ns =
      static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return failure;
}

}  // namespace

Failure load_file(const std::string& path, const InputOptions& options, Recording& recording) {
  recording = Recording{};
  if (path == "-") {
    // A regular file given as standard input (< file) and read from its
    // start is measured in place, as by its name; a pipe is held in memory.
    struct stat info;
    if (fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
        lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
      return load_open_file(STDIN_FILENO, info, options, recording);
    }
    HeldBytes bytes;
    const Failure failure = read_all(STDIN_FILENO, options.raw_header_bytes, bytes, options.stop);
    if (failure.failed()) return failure;
    return load_file_bytes(std::move(bytes), options, recording);
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for the
  // regular files that get past the check below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return common::system_failure("cannot open", errno);
  const FileHandle file(fd);
  struct stat info;
  if (fstat(fd, &info) != 0) return common::system_failure("cannot inspect", errno);
  if (S_ISDIR(info.st_mode)) {
    Failure failure = common::cannot_read("is a directory, not a recording");
    failure.system_error = EISDIR;  // what reading it would have said
    return failure;
  }
  if (!S_ISREG(info.st_mode)) {
    return common::cannot_read(
        "not a regular file (a pipe or a device cannot be measured; give - to "
        "read standard input)");
  }
  return load_open_file(fd, info, options, recording);
}

}  // namespace input
