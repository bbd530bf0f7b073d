// audio_layout.h - where an audio file's header puts its audio data and how much it says there is,
// read from the container's own chunks, so that a file cut short is known for what it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lib/common/md5.h"

namespace input {

// Reads up to size bytes at offset into out; returns how many there were.
using ReadAt = std::function<int64_t(int64_t offset, uint8_t* out, int64_t size)>;

// What a header says about its audio data.
struct DeclaredData {
  enum class Kind {
    kNotFound,  // not a container read here (FLAC, Ogg, ...) or no data chunk found
    kUnsaid,    // the header leaves the length open, as a writer to a pipe does
    kSaid,      // the data runs from start for bytes bytes
  };
  Kind kind = Kind::kNotFound;
  int64_t start = 0;
  int64_t bytes = 0;
  // A CAF data chunk whose size is -1 (it runs to the end of the file): where
  // that size is stored, else -1.
  int64_t open_size_field = -1;
  // The frames a header gives apart from the data's size (AIFF's COMM
  // chunk), -1 when it gives none or leaves them open.
  int64_t frames = -1;
  // Why the header cannot be right, whatever the data holds: a chunk after a
  // data chunk that runs to the end of the file, an offset to the first
  // sample past the data's chunk or past the end of the file. "" when
  // nothing says so.
  std::string damage;
};

// Finds the audio data chunk of a WAV (RIFF, RIFX), RF64/BW64, W64,
// AIFF/AIFC, CAF or AU file. A length that writers to a pipe put where they
// cannot know it counts as unsaid: 0, CAF's -1, all ones, 2^31 - 1 and the
// placeholders of sox (0x7ffff000 in WAV, 0x7f000000 in AIFF) and sndio
// (0x7fff0000), each perhaps rounded down to whole frames; so does an AIFF
// frame count that makes such a length.
//   IN  read_at      the file's bytes
//   IN  file_size    its size in bytes
//   IN  frame_bytes  bytes per frame of the audio data (1 when not known)
DeclaredData find_declared_data(const ReadAt& read_at, int64_t file_size, int64_t frame_bytes);

// What a FLAC file's stream information block says.
struct FlacStreamInfo {
  bool found = false;
  int64_t offset = 0;  // of the block's data in the file (after "fLaC", any ID3 tag, its header)
  int bits = 0;        // bits per sample
  int64_t total_frames = 0;  // 0: the header leaves the length unsaid
  common::Md5Digest md5{};   // all zero: the file carries no signature
};

// Reads the stream information of a FLAC file (one that begins "fLaC",
// possibly after an ID3v2 tag).
FlacStreamInfo read_flac_stream_info(const ReadAt& read_at);

// The file offset of the byte holding the top 4 bits of the 36-bit total,
// and the 4 bytes that follow it with the rest (big-endian).
inline int64_t flac_total_offset(const FlacStreamInfo& info) { return info.offset + 13; }

}  // namespace input
