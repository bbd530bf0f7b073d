// standard_streams.cpp - descriptors 0, 1 and 2 kept taken from the start, so that no file the
// tool opens gets a standard stream's number.
#include "app/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace app {
namespace {

// Set once, at the start of the process, before any thread exists.
ClosedStreams g_closed;

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Puts /dev/null at fd, which is closed; false when it cannot be had.
bool take_up(int fd, int flags) {
  const int opened = open("/dev/null", flags);  // the lowest free number: fd, unless below it
  if (opened < 0) return false;
  if (opened == fd) return true;
  const int moved = dup2(opened, fd);
  const int error = errno;
  close(opened);
  errno = error;
  return moved == fd;
}

}  // namespace

bool take_up_closed_streams() {
  // In ascending order, so that each opening lands on the closed number.
  // No O_CLOEXEC: a program started from here inherits the same guard.
  const struct {
    int fd;
    int flags;  // the way round that makes every use fail
    bool ClosedStreams::*closed;
  } kStreams[] = {{STDIN_FILENO, O_WRONLY, &ClosedStreams::input},
                  {STDOUT_FILENO, O_RDONLY, &ClosedStreams::output},
                  {STDERR_FILENO, O_RDONLY, &ClosedStreams::errors}};
  for (const auto& stream : kStreams) {
    if (is_open(stream.fd)) continue;
    g_closed.*stream.closed = true;
    if (!take_up(stream.fd, stream.flags)) return false;
  }
  return true;
}

const ClosedStreams& closed_streams() { return g_closed; }

}  // namespace app
