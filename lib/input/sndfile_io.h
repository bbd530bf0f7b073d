// sndfile_io.h - what libsndfile reads through: a file descriptor read with pread, or bytes held
// in memory, with a few bytes shown patched; and the handle of a file libsndfile opened.
//
// libsndfile reads through these callbacks, never by file name: it then judges a file by its
// content alone, not by an extension.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>

#include "lib/input/audio_layout.h"
#include "lib/input/file_handle.h"
#include "lib/input/held_bytes.h"

namespace input {

// Where libsndfile's reads go: a descriptor read with pread, or bytes in memory.
struct ByteSource {
  FileHandle file;  // the reader's own descriptor, when reading a file
  int fd = -1;
  HeldBytes bytes;      // used when fd < 0
  sf_count_t size = 0;  // as taken when opened; a file that grows is read as it was
  sf_count_t position = 0;
  // Bytes libsndfile is shown in place of the file's own: a FLAC header's
  // frame count, zeroed so that the audio is decoded to its very end; a data
  // size that leaves the length open, which libsndfile reads as no audio or
  // refuses, as the size there is.
  sf_count_t patch_offset = -1;
  uint8_t patch[8] = {};
  int patch_size = 0;
};

// Reads up to count bytes at offset; fewer at the end of the file or on an
// error (a file that shrank).
sf_count_t read_source_at(const ByteSource& source, sf_count_t offset, void* out, sf_count_t count);

// The source as the layout readers read files (audio_layout.h).
ReadAt source_reader(const ByteSource& source);

// The callbacks that give libsndfile the source passed as its user data.
SF_VIRTUAL_IO byte_source_io();

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

}  // namespace input
