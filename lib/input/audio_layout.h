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
  int64_t start = 0;  // also where open data begins, when the header says
  int64_t bytes = 0;
  // A size field that leaves the length open, which libsndfile reads as no
  // audio at all (a WAV, AU, RF64 or CAF size of 0) or refuses (CAF's -1, a
  // 64-bit size past any file): libsndfile is shown the size the data has in
  // this file instead. field is where the size is stored (-1: nothing to
  // show), counted the bytes it counts besides the data (CAF's edit count).
  struct OpenSize {
    int64_t field = -1;
    int width = 0;  // 4 or 8 bytes
    bool big_endian = false;
    int64_t counted = 0;
  };
  OpenSize open_size;
  // The frames a header gives apart from the data's size (AIFF's COMM
  // chunk), -1 when it gives none or leaves them open.
  int64_t frames = -1;
  // Why the header cannot be right, whatever the data holds: a chunk after a
  // data chunk that runs to the end of the file, an offset to the first
  // sample inside the header, past the data's chunk or past the end of the
  // file, a sample rate below 1 Hz, a WAV file's data chunk without a fmt
  // chunk before it or with two. "" when nothing says so.
  std::string damage;
  // A WAV or W64 file's format tag (1 for PCM, 0x55 for MPEG layer III, ...),
  // -1 when no fmt chunk was read.
  int format_tag = -1;
};

// WAV format tags of MPEG audio, which libsndfile hands to its MPEG decoder.
inline constexpr int kWaveFormatMpeg = 0x50;
inline constexpr int kWaveFormatMpegLayer3 = 0x55;

// The data size a 64-bit size field of this value or more gives counts as
// open: more than any file holds (4 EiB), so no promise of audio but a
// placeholder (ffmpeg's INT64_MAX, CAF's -1, all ones).
inline constexpr uint64_t kOpen64BitSize = uint64_t{1} << 62;

// Finds the audio data chunk of a WAV (RIFF, RIFX), RF64/BW64, W64,
// AIFF/AIFC, CAF or AU file. A length that writers to a pipe put where they
// cannot know it counts as unsaid: 0, CAF's -1, all ones, 2^31 - 1 and the
// placeholders of sox (0x7ffff000 in WAV, 0x7f000000 in AIFF) and sndio
// (0x7fff0000), each perhaps rounded down to whole frames, and a 64-bit
// size of kOpen64BitSize or more; so does an AIFF frame count that makes
// such a length.
//   IN  read_at      the file's bytes
//   IN  file_size    its size in bytes
//   IN  frame_bytes  bytes per frame of the audio data (1 when not known)
DeclaredData find_declared_data(const ReadAt& read_at, int64_t file_size, int64_t frame_bytes);

// What a file's beginning is as MPEG audio. libsndfile hands a file that
// begins (after any ID3v2 tags) with what could be an MPEG audio frame's
// header to its MPEG decoder, which writes its complaints about what follows
// to stderr: only a stream whose frames really follow one another is handed
// to nobody and refused as MPEG audio; other content is kept from it.
struct MpegLook {
  bool frame_header = false;  // it begins with what libsndfile takes for a frame header
  bool stream = false;        // and the frames that follow are an MPEG audio stream's
  int layer = 0;              // 1, 2 or 3, when frame_header
};
MpegLook look_for_mpeg(const ReadAt& read_at, int64_t file_size);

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
