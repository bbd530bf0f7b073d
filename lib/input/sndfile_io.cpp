// sndfile_io.cpp - what libsndfile reads through: a file descriptor read with pread, or bytes held
// in memory, with a few bytes shown patched; and the handle of a file libsndfile opened.
#include "lib/input/sndfile_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace input {

// Callbacks and layout readers share one positioned read, which copies from the descriptor or the
// held bytes and then lays the patch over the result. The callbacks keep their place in the
// ByteSource handed to them as user data. Since pread takes an explicit offset, the descriptor's
// own offset never moves.
sf_count_t read_source_at(const ByteSource& source, sf_count_t offset, void* out,
                          sf_count_t count) {
  if (count <= 0 || offset < 0 || offset >= source.size) return 0;
  // Ends at the recorded size: with size 100, asking 20 bytes at 90 gives 10.
  const sf_count_t wanted = std::min(count, source.size - offset);
  sf_count_t done = 0;
  if (source.fd < 0) {
    source.bytes.copy(static_cast<uint64_t>(offset), out, static_cast<std::size_t>(wanted));
    done = wanted;
  } else {
    while (done < wanted) {
      const ssize_t got =
          pread(source.fd, static_cast<uint8_t*>(out) + done,
                static_cast<std::size_t>(wanted - done), static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // an error or a file that shrank: a short read
      done += got;
    }
  }
  // Only patch bytes inside what was read are laid over: for a patch at 40 and a read of 10 bytes
  // from 38, patch[0] lands in out[2].
  for (int k = 0; k < source.patch_size; ++k) {
    const sf_count_t at = source.patch_offset + k - offset;
    if (at >= 0 && at < done) static_cast<uint8_t*>(out)[at] = source.patch[k];
  }
  return done;
}

ReadAt source_reader(const ByteSource& source) {
  // Captured by reference, so the source must outlive the returned reader.
  return [&source](int64_t offset, uint8_t* out, int64_t size) {
    return static_cast<int64_t>(read_source_at(source, offset, out, size));
  };
}

namespace {

sf_count_t source_length(void* user) { return static_cast<ByteSource*>(user)->size; }

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
  ByteSource& source = *static_cast<ByteSource*>(user);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = source.position;
  if (whence == SEEK_END) base = source.size;
  const sf_count_t target = base + offset;
  // A refused seek leaves the position unchanged; one past the end is accepted, and reads there
  // give 0.
  if (target < 0) return -1;
  source.position = target;
  return target;
}

sf_count_t source_read(void* out, sf_count_t count, void* user) {
  ByteSource& source = *static_cast<ByteSource*>(user);
  const sf_count_t done = read_source_at(source, source.position, out, count);
  source.position += done;
  return done;
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return static_cast<ByteSource*>(user)->position; }

}  // namespace

// The table holds no state, so one serves several sources.
SF_VIRTUAL_IO byte_source_io() {
  SF_VIRTUAL_IO io{};
  io.get_filelen = source_length;
  io.seek = source_seek;
  io.read = source_read;
  io.write = source_write;
  io.tell = source_tell;
  return io;
}

}  // namespace input
