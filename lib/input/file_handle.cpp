// file_handle.cpp - an open file descriptor, closed when its owner goes.
#include "lib/input/file_handle.h"

#include <unistd.h>

namespace input {

FileHandle::~FileHandle() {
  if (fd_ >= 0) close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

}  // namespace input
