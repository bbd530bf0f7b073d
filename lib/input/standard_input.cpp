// standard_input.cpp - standard input read whole into memory, as far as a recording can reach,
// looking at the stop flag while the writer is slow.
#include "lib/input/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/common/frame.h"

namespace input {
namespace {

// The largest stream that can be measured: the header, the most frames there
// can be, and the three bytes of a partial frame after them that are ignored.
uint64_t most_input_bytes(int64_t header_bytes) {
  return static_cast<uint64_t>(header_bytes) +
         uint64_t{common::kFrameBytes} * (common::kMaxFrames + 1) - 1;
}

common::Failure too_long_input(uint64_t most_bytes) {
  return common::invalid_input(
      "too long: standard input goes on past " + std::to_string(most_bytes) +
      " bytes, the size of a raw recording of 2147483647 frames, the most this "
      "tool can count (a longer audio file is measured by its name)");
}

// Waits until fd has something to read, looking at stop every tenth of a
// second; false when stop asked to end first.
bool wait_readable(int fd, const std::atomic<bool>* stop) {
  constexpr int kSliceMilliseconds = 100;
  for (;;) {
    if (common::stop_requested(stop)) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, stop != nullptr ? kSliceMilliseconds : -1);
    if (polled != 0) return true;  // readable, at its end, or an error read() will report
  }
}

// Reads one piece of fd into buffer; 0 at its end, -1 with errno set when
// reading failed, or ECANCELED when stop asked to end first. A descriptor
// left non-blocking by whoever started the tool is waited on; with a stop
// flag, so is any other, since a pipe whose writer is slow would hold a read
// that cannot be stopped.
ssize_t read_some(int fd, uint8_t* buffer, std::size_t size, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop != nullptr && !wait_readable(fd, stop)) {
      errno = ECANCELED;
      return -1;
    }
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait_readable(fd, stop)) continue;
      errno = ECANCELED;
    }
    return -1;
  }
}

// The failure for a read_some that returned -1.
common::Failure read_failure() {
  return errno == ECANCELED ? common::cancelled() : common::system_failure("cannot read", errno);
}

}  // namespace

common::Failure read_all(int fd, int64_t header_bytes, HeldBytes& bytes,
                         const std::atomic<bool>* stop) {
  const uint64_t most_bytes = most_input_bytes(header_bytes);
  for (;;) {
    std::size_t room = 0;
    uint8_t* into = bytes.room(room);
    if (into == nullptr) break;
    const ssize_t got = read_some(fd, into, room, stop);
    if (got < 0) return read_failure();
    if (got == 0) return {};
    bytes.commit(static_cast<std::size_t>(got));
    if (bytes.size() > most_bytes) return too_long_input(most_bytes);
  }
  uint64_t total = bytes.size();
  bytes.clear();
  uint8_t scratch[1 << 16];
  for (;;) {
    const ssize_t got = read_some(fd, scratch, sizeof scratch, stop);
    if (got < 0) return read_failure();
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > most_bytes) return too_long_input(most_bytes);
  }
  return {common::ErrorCode::kOutOfMemory,
          "out of memory: standard input holds " + std::to_string(total) +
              " bytes, more than this process can keep (measure the file by its name)"};
}

}  // namespace input
