// audio_layout.cpp - where an audio file's header puts its audio data and how much it says there
// is, read from the container's own chunks, so that a file cut short is known for what it is.
//
// libsndfile lowers a plainly stored file's frame count to the frames present
// without a word, so it cannot tell a file cut short from a whole one. These
// few chunk walks find what the header itself declares. They only read: a
// chunk that makes no sense ends the walk with kNotFound, and then the file
// is measured as libsndfile reads it.
#include "lib/input/audio_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/common/count_text.h"

namespace input {
namespace {

uint32_t load32(const uint8_t* p, bool big_endian) {
  return big_endian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                    : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

uint64_t load64(const uint8_t* p, bool big_endian) {
  const uint64_t first = load32(p, big_endian);
  const uint64_t second = load32(p + 4, big_endian);
  return big_endian ? first << 32 | second : second << 32 | first;
}

// Reads exactly size bytes at offset; false when the file holds fewer.
bool read_exactly(const ReadAt& read_at, int64_t offset, uint8_t* out, int64_t size) {
  return offset >= 0 && read_at(offset, out, size) == size;
}

// Chunks walked at most: a real file has a handful; a damaged one must not
// keep the walk going.
constexpr int kMostChunks = 10000;

// The 32-bit data sizes that writers to a pipe put where they cannot know the
// length, each perhaps rounded down to whole frames: all ones, 2^31 - 1, and
// those of sox (WAV 0x7ffff000, AIFF 0x7f000000) and sndio (0x7fff0000).
constexpr uint32_t kPlaceholders[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x7FFFF000u, 0x7FFF0000u,
                                      0x7F000000u};

// Whether a data size is 0 or within one frame below a placeholder.
bool placeholder_size(uint32_t bytes, int64_t frame_bytes) {
  if (bytes == 0) return true;
  for (const uint32_t placeholder : kPlaceholders) {
    if (bytes <= placeholder && placeholder - bytes < static_cast<uint64_t>(frame_bytes)) {
      return true;
    }
  }
  return false;
}

DeclaredData declared(DeclaredData::Kind kind, int64_t start, int64_t bytes) {
  DeclaredData data;
  data.kind = kind;
  data.start = start;
  data.bytes = bytes;
  return data;
}

//   IN  bytes  below kOpen64BitSize (larger sizes are open)
DeclaredData said(int64_t start, uint64_t bytes) {
  return declared(DeclaredData::Kind::kSaid, start, static_cast<int64_t>(bytes));
}

DeclaredData unsaid() { return declared(DeclaredData::Kind::kUnsaid, 0, 0); }

// Data of open length from start, its size stored at field.
DeclaredData open_from(int64_t start, int64_t field, int width, bool big_endian,
                       int64_t counted = 0) {
  DeclaredData open = declared(DeclaredData::Kind::kUnsaid, start, 0);
  open.open_size = DeclaredData::OpenSize{field, width, big_endian, counted};
  return open;
}

DeclaredData damaged(std::string why) {
  DeclaredData data;
  data.damage = std::move(why);
  return data;
}

// The damage of a sample rate below 1 Hz, which no recording has (libsndfile
// refuses 0, or reads AIFF's as 1 Hz); "" for any other rate.
//   IN  where  what gives the rate: "the fmt chunk"
std::string rate_damage(const char* where, double rate) {
  if (rate >= 1) return "";
  if (rate == 0) return std::string(where) + " gives a sample rate of 0 Hz";
  char text[32];
  std::snprintf(text, sizeof text, "%g", rate);
  return std::string(where) + " gives a sample rate of " + text + " Hz, below 1 Hz";
}

// An 80-bit IEEE 754 extended value, big-endian, as AIFF gives its sample rate.
double extended80(const uint8_t* p) {
  const int exponent = (p[0] & 0x7f) << 8 | p[1];
  uint64_t mantissa = 0;
  for (int k = 2; k < 10; ++k) mantissa = mantissa << 8 | p[k];
  const double magnitude = exponent == 0x7fff
                               ? HUGE_VAL
                               : std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return (p[0] & 0x80) != 0 ? -magnitude : magnitude;
}

// Whether a frame count, at frame_bytes a frame, is one that writers to a
// pipe put where they cannot know it: 0, all ones, or one that makes a
// placeholder data size.
bool placeholder_frames(uint32_t frames, int64_t frame_bytes) {
  if (frames == 0 || frames == 0xFFFFFFFFu) return true;
  const uint64_t bytes = uint64_t{frames} * static_cast<uint64_t>(frame_bytes);
  return bytes <= 0xFFFFFFFFu && placeholder_size(static_cast<uint32_t>(bytes), frame_bytes);
}

// RIFF, RIFX, RF64 and BW64: "WAVE" chunks of a 4-byte id and a 4-byte size,
// each padded to an even length. RF64 puts the 64-bit sizes in "ds64". One
// "fmt" chunk says how the samples are stored: it must come before "data".
//   OUT format_tag  the fmt chunk's format tag, when one was read
DeclaredData walk_wav_chunks(const ReadAt& read_at, int64_t file_size, int64_t frame_bytes,
                             const uint8_t* head, int& format_tag) {
  const bool big_endian = std::memcmp(head, "RIFX", 4) == 0;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return {};
  uint64_t ds64_data = 0;
  int64_t ds64_data_field = -1;
  int64_t fmt_at = -1;
  int64_t data_at = -1;  // a data chunk found before any fmt chunk
  int64_t at = 12;
  for (int chunk = 0; chunk < kMostChunks && at + 8 <= file_size; ++chunk) {
    uint8_t header[8];
    if (!read_exactly(read_at, at, header, 8)) break;
    const uint32_t size = load32(header + 4, big_endian);
    if (rf64 && std::memcmp(header, "ds64", 4) == 0) {
      uint8_t sizes[16];  // the RIFF size, then the data size
      if (size < 16 || !read_exactly(read_at, at + 8, sizes, 16)) return {};
      ds64_data = load64(sizes + 8, false);
      ds64_data_field = at + 16;
    } else if (std::memcmp(header, "fmt ", 4) == 0) {
      if (data_at >= 0) {
        return damaged("the fmt chunk (at byte " + std::to_string(at) +
                       ") comes after the data chunk (at byte " + std::to_string(data_at) +
                       "), which it must precede");
      }
      if (fmt_at >= 0) {
        return damaged("a second fmt chunk (at byte " + std::to_string(at) +
                       ") follows the one at byte " + std::to_string(fmt_at));
      }
      fmt_at = at;
      uint8_t fmt[8];  // the format tag, the channel count, then the sample rate
      if (size >= 8 && read_exactly(read_at, at + 8, fmt, 8)) {
        format_tag = big_endian ? fmt[0] << 8 | fmt[1] : fmt[1] << 8 | fmt[0];
        const std::string damage = rate_damage("the fmt chunk", load32(fmt + 4, big_endian));
        if (!damage.empty()) return damaged(damage);
      }
    } else if (std::memcmp(header, "data", 4) == 0 && data_at < 0) {
      const int64_t start = at + 8;
      if (fmt_at < 0) {
        // Walked past, to say where the fmt chunk is if it follows: whatever
        // the frame size, so that the damage said does not depend on it.
        data_at = at;
        if (start + int64_t{size} > file_size) break;
      } else if (rf64 && size == 0xFFFFFFFFu) {
        if (ds64_data_field < 0) return unsaid();
        if (ds64_data == 0 || ds64_data >= kOpen64BitSize) {
          return open_from(start, ds64_data_field, 8, false);
        }
        return said(start, ds64_data);
      } else if (placeholder_size(size, frame_bytes)) {
        return open_from(start, at + 4, 4, big_endian);
      } else {
        return said(start, size);
      }
    }
    at += 8 + int64_t{size} + (size & 1);
  }
  if (data_at >= 0) {
    return damaged("no fmt chunk comes before the data chunk (at byte " + std::to_string(data_at) +
                   ") to say how its samples are stored");
  }
  return {};
}

DeclaredData walk_wav(const ReadAt& read_at, int64_t file_size, int64_t frame_bytes,
                      const uint8_t* head) {
  int format_tag = -1;
  DeclaredData data = walk_wav_chunks(read_at, file_size, frame_bytes, head, format_tag);
  data.format_tag = format_tag;
  return data;
}

// W64: 16-byte GUIDs, 8-byte little-endian sizes that count the 24-byte
// chunk header, each chunk aligned to 8 bytes.
//   OUT format_tag  the fmt chunk's format tag, when one was read
DeclaredData walk_w64_chunks(const ReadAt& read_at, int64_t file_size, int& format_tag) {
  static const uint8_t kData[16] = {'d',  'a',  't',  'a',  0xf3, 0xac, 0xd3, 0x11,
                                    0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  static const uint8_t kFmt[16] = {'f',  'm',  't',  ' ',  0xf3, 0xac, 0xd3, 0x11,
                                   0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
  int64_t at = 40;  // after the "riff" GUID, its size and the "wave" GUID
  for (int chunk = 0; chunk < kMostChunks && at + 24 <= file_size; ++chunk) {
    uint8_t header[24];
    if (!read_exactly(read_at, at, header, 24)) return {};
    const uint64_t size = load64(header + 16, false);
    if (std::memcmp(header, kData, 16) == 0) {
      // The size counts the chunk's 24-byte header.
      if (size <= 24 || size >= kOpen64BitSize) return open_from(at + 24, at + 16, 8, false, 24);
      return said(at + 24, size - 24);
    }
    uint8_t fmt[8];  // as in WAV: the format tag, the channel count, then the sample rate
    if (std::memcmp(header, kFmt, 16) == 0 && size >= 32 &&
        read_exactly(read_at, at + 24, fmt, 8)) {
      format_tag = fmt[0] | fmt[1] << 8;
      const std::string damage = rate_damage("the fmt chunk", load32(fmt + 4, false));
      if (!damage.empty()) return damaged(damage);
    }
    if (size < 24 || size > static_cast<uint64_t>(file_size)) return {};
    at += static_cast<int64_t>((size + 7) & ~uint64_t{7});
  }
  return {};
}

DeclaredData walk_w64(const ReadAt& read_at, int64_t file_size) {
  int format_tag = -1;
  DeclaredData data = walk_w64_chunks(read_at, file_size, format_tag);
  data.format_tag = format_tag;
  return data;
}

// AIFF and AIFC: big-endian chunks padded to an even length. "COMM" gives
// the frame count; "SSND" begins with an offset to the first sample and a
// block size.
DeclaredData walk_aiff(const ReadAt& read_at, int64_t file_size, int64_t frame_bytes,
                       const uint8_t* head) {
  if (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0) return {};
  DeclaredData sound;
  bool sound_found = false;
  int64_t frames = -1;
  int64_t at = 12;
  for (int chunk = 0; chunk < kMostChunks && at + 8 <= file_size; ++chunk) {
    uint8_t header[16];
    if (!read_exactly(read_at, at, header, 8)) break;
    const uint32_t size = load32(header + 4, true);
    if (std::memcmp(header, "COMM", 4) == 0 && frames < 0) {
      // The channel count (2 bytes), the frame count (4), the sample size (2)
      // and the sample rate (10).
      uint8_t counts[18];
      if (size >= 6 && read_exactly(read_at, at + 8, counts, 6)) {
        const uint32_t said_frames = load32(counts + 2, true);
        frames = placeholder_frames(said_frames, frame_bytes) ? 0 : int64_t{said_frames};
      }
      if (size >= 18 && read_exactly(read_at, at + 8, counts, 18)) {
        const std::string damage = rate_damage("the COMM chunk", extended80(counts + 8));
        if (!damage.empty()) return damaged(damage);
      }
    } else if (std::memcmp(header, "SSND", 4) == 0 && !sound_found) {
      if (!read_exactly(read_at, at + 8, header + 8, 8)) return {};
      sound_found = true;
      const uint32_t offset = load32(header + 8, true);
      const int64_t first_sample = at + 16 + int64_t{offset};
      if (first_sample > file_size) {
        return damaged("the SSND chunk's offset to its first sample (" +
                       common::count_text(offset, "byte") +
                       ") points past the end of the file (to byte " +
                       std::to_string(first_sample) + " of " + std::to_string(file_size) + ")");
      }
      if (size == 0 || size == 0xFFFFFFFFu) {
        sound = unsaid();
      } else if (size < 8 + uint64_t{offset}) {
        return damaged("the SSND chunk's offset to its first sample (" +
                       common::count_text(offset, "byte") + ") points past the end of the chunk (" +
                       common::count_text(size, "byte") + ")");
      } else {
        const uint32_t bytes = size - 8 - offset;
        sound = placeholder_size(bytes, frame_bytes) ? unsaid() : said(first_sample, bytes);
      }
    }
    if (sound_found && frames >= 0) break;
    at += 8 + int64_t{size} + (size & 1);
  }
  if (!sound_found) return {};
  if (frames > 0) sound.frames = frames;
  return sound;
}

// CAF chunk types, for telling a chunk's header from audio data.
constexpr const char* kCafChunkTypes[] = {"desc", "data", "pakt", "kuki", "chan", "free",
                                          "info", "strg", "mark", "regn", "inst", "midi",
                                          "ovvw", "peak", "edct", "umid", "uuid"};

// Bytes at the end of a CAF file searched for a chunk after a data chunk of
// open size: chunks of tags or padding are far smaller.
constexpr int64_t kCafTailBytes = int64_t{1} << 20;

// A chunk after a CAF data chunk that runs to the end of the file (which
// only the last chunk may): a known type whose size ends it exactly where
// the file ends. "" when the data really is last.
std::string chunk_after_open_data(const ReadAt& read_at, int64_t data_start, int64_t file_size) {
  const int64_t from = std::max(data_start, file_size - kCafTailBytes);
  if (file_size - from < 12) return "";
  std::vector<uint8_t> tail(static_cast<std::size_t>(file_size - from));
  if (!read_exactly(read_at, from, tail.data(), static_cast<int64_t>(tail.size()))) return "";
  for (std::size_t at = tail.size() - 12 + 1; at-- > 0;) {
    const uint64_t size = load64(tail.data() + at + 4, true);
    if (size != tail.size() - at - 12) continue;
    for (const char* type : kCafChunkTypes) {
      if (std::memcmp(tail.data() + at, type, 4) != 0) continue;
      return std::string("a '") + type + "' chunk of " +
             common::count_text(static_cast<int64_t>(size), "byte") + " follows it, at byte " +
             std::to_string(from + static_cast<int64_t>(at));
    }
  }
  return "";
}

// CAF: after an 8-byte file header, chunks of a 4-byte type and a signed
// 8-byte big-endian size; "data" begins with a 4-byte edit count, and a size
// of -1 runs to the end of the file.
DeclaredData walk_caf(const ReadAt& read_at, int64_t file_size) {
  int64_t at = 8;
  for (int chunk = 0; chunk < kMostChunks && at + 12 <= file_size; ++chunk) {
    uint8_t header[12];
    if (!read_exactly(read_at, at, header, 12)) return {};
    const uint64_t size = load64(header + 4, true);
    if (std::memcmp(header, "desc", 4) == 0 && size >= 8) {
      uint8_t rate[8];  // a big-endian double
      if (read_exactly(read_at, at + 12, rate, 8)) {
        const uint64_t bits = load64(rate, true);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        const std::string damage = rate_damage("the desc chunk", value);
        if (!damage.empty()) return damaged(damage);
      }
    }
    if (std::memcmp(header, "data", 4) == 0) {
      // The size counts a 4-byte edit count before the audio.
      if (size <= 4 || size >= kOpen64BitSize) {
        const std::string after = chunk_after_open_data(read_at, at + 16, file_size);
        if (!after.empty()) {
          return damaged("the data chunk leaves its size open (" +
                         (size == UINT64_MAX ? std::string("-1") : std::to_string(size)) +
                         "), as only a file's last chunk may, but " + after);
        }
        return open_from(at + 16, at + 4, 8, true, 4);
      }
      return said(at + 16, size - 4);
    }
    if (size > static_cast<uint64_t>(file_size)) return {};
    at += 12 + static_cast<int64_t>(size);
  }
  return {};
}

// AU: a 24-byte header of big-endian words (little-endian for "dns."): the
// offset of the data and its size, all ones when unknown.
DeclaredData read_au(const ReadAt& read_at, const uint8_t* head, int64_t file_size) {
  constexpr int64_t kHeaderBytes = 24;
  const bool big_endian = head[0] == '.';
  const uint32_t offset = load32(head + 4, big_endian);
  const uint32_t size = load32(head + 8, big_endian);
  if (offset < kHeaderBytes) {
    return damaged("the header's offset to the audio data (" + common::count_text(offset, "byte") +
                   ") points inside the header, which takes 24 bytes");
  }
  if (offset > file_size) {
    return damaged("the header's offset to the audio data (" + common::count_text(offset, "byte") +
                   ") points past the end of the file (" + common::count_text(file_size, "byte") +
                   ")");
  }
  uint8_t rate[4];  // after the encoding
  if (read_exactly(read_at, 16, rate, 4)) {
    const std::string damage = rate_damage("the header", load32(rate, big_endian));
    if (!damage.empty()) return damaged(damage);
  }
  if (size == 0xFFFFFFFFu || size == 0) return open_from(offset, 8, 4, big_endian);
  return said(offset, size);
}

}  // namespace

DeclaredData find_declared_data(const ReadAt& read_at, int64_t file_size, int64_t frame_bytes) {
  if (frame_bytes < 1) frame_bytes = 1;
  uint8_t head[12];
  if (!read_exactly(read_at, 0, head, sizeof head)) return {};
  if (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 ||
      std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0) {
    return walk_wav(read_at, file_size, frame_bytes, head);
  }
  if (std::memcmp(head, "riff", 4) == 0) return walk_w64(read_at, file_size);
  if (std::memcmp(head, "FORM", 4) == 0) return walk_aiff(read_at, file_size, frame_bytes, head);
  if (std::memcmp(head, "caff", 4) == 0) return walk_caf(read_at, file_size);
  if (std::memcmp(head, ".snd", 4) == 0 || std::memcmp(head, "dns.", 4) == 0) {
    return read_au(read_at, head, file_size);
  }
  return {};
}

namespace {

// Where libsndfile looks for an MPEG frame: after any ID3v2 tags at the
// file's start, each "ID3", a version, flags, then its size as four 7-bit
// bytes. Like libsndfile, this takes no footer into account.
int64_t after_id3_tags(const ReadAt& read_at) {
  int64_t at = 0;
  uint8_t head[10];
  for (int tag = 0;
       tag < 16 && read_exactly(read_at, at, head, sizeof head) && std::memcmp(head, "ID3", 3) == 0;
       ++tag) {
    at += 10 + (int64_t{head[6] & 0x7f} << 21 | int64_t{head[7] & 0x7f} << 14 |
                int64_t{head[8] & 0x7f} << 7 | int64_t{head[9] & 0x7f});
  }
  return at;
}

// An MPEG audio frame's 4-byte header: 11 bits of sync, the version (2 bits:
// 2.5, reserved, 2, 1), the layer (2 bits: reserved, III, II, I), a CRC bit,
// the bitrate's index (4 bits), the sample rate's (2), a padding bit, then
// bits about channels that a stream's frames need not share.
struct MpegHeader {
  int version;  // 3 for MPEG-1, 2 for MPEG-2, 0 for MPEG-2.5
  int layer;    // 1, 2 or 3
  int bitrate_index;
  int rate_index;
  int padding;
};

// Whether the bytes are a frame header as libsndfile takes one: every field
// but a reserved value, the free bitrate (index 0) included.
bool read_mpeg_header(const uint8_t* p, MpegHeader& header) {
  if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return false;
  header.version = p[1] >> 3 & 3;
  header.layer = 4 - (p[1] >> 1 & 3);
  header.bitrate_index = p[2] >> 4;
  header.rate_index = p[2] >> 2 & 3;
  header.padding = p[2] >> 1 & 1;
  return header.version != 1 && header.layer != 4 && header.bitrate_index != 15 &&
         header.rate_index != 3;
}

// A frame's length in bytes, header included; 0 at the free bitrate, whose
// frames say nothing of their length.
int64_t mpeg_frame_bytes(const MpegHeader& header) {
  static constexpr int kKilobits[2][3][15] = {
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2, 2.5: I
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // II
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},         // III
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1: I
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // II
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};    // III
  static constexpr int kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const bool mpeg1 = header.version == 3;
  const int64_t bits_per_second =
      int64_t{1000} * kKilobits[mpeg1 ? 1 : 0][header.layer - 1][header.bitrate_index];
  const int64_t rate = kRates[header.version][header.rate_index];
  if (header.layer == 1) return (12 * bits_per_second / rate + header.padding) * 4;
  const int64_t slots = header.layer == 3 && !mpeg1 ? 72 : 144;
  return slots * bits_per_second / rate + header.padding;
}

}  // namespace

MpegLook look_for_mpeg(const ReadAt& read_at, int64_t file_size) {
  MpegLook look;
  const int64_t start = after_id3_tags(read_at);
  uint8_t bytes[4];
  MpegHeader first{};
  if (!read_exactly(read_at, start, bytes, 4) || !read_mpeg_header(bytes, first)) return look;
  look.frame_header = true;
  look.layer = first.layer;
  // Three frames, each where the one before ends and alike in version, layer
  // and sample rate, or fewer that end where the file does.
  int frames = 0;
  int64_t at = start;
  for (; frames < 3 && at < file_size; ++frames) {
    MpegHeader header{};
    if (!read_exactly(read_at, at, bytes, 4) || !read_mpeg_header(bytes, header) ||
        header.version != first.version || header.layer != first.layer ||
        header.rate_index != first.rate_index || header.bitrate_index == 0) {
      return look;
    }
    at += mpeg_frame_bytes(header);
  }
  // The loop ends early only at the end of the file.
  look.stream = frames >= 2 || at == file_size;
  return look;
}

FlacStreamInfo read_flac_stream_info(const ReadAt& read_at) {
  FlacStreamInfo info;
  uint8_t head[10];
  if (!read_exactly(read_at, 0, head, sizeof head)) return info;
  int64_t at = 0;
  // An ID3v2 tag: "ID3", version, flags, then its size as four 7-bit bytes;
  // a footer (flag 0x10) adds 10 bytes.
  if (std::memcmp(head, "ID3", 3) == 0) {
    const int64_t size = int64_t{head[6] & 0x7f} << 21 | int64_t{head[7] & 0x7f} << 14 |
                         int64_t{head[8] & 0x7f} << 7 | int64_t{head[9] & 0x7f};
    at = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
  }
  // "fLaC", then the stream information block: a header whose low 7 bits of
  // its first byte are 0 (the type) and whose length is 34.
  uint8_t block[8 + 34];
  if (!read_exactly(read_at, at, block, sizeof block)) return info;
  if (std::memcmp(block, "fLaC", 4) != 0 || (block[4] & 0x7f) != 0 || block[5] != 0 ||
      block[6] != 0 || block[7] != 34) {
    return info;
  }
  const uint8_t* data = block + 8;
  // Bytes 10 to 17: 20 bits of sample rate, 3 of channels - 1, 5 of bits - 1,
  // 36 of total frames; then 16 bytes of MD5.
  info.found = true;
  info.offset = at + 8;
  info.bits = (((data[12] & 0x01) << 4) | (data[13] >> 4)) + 1;
  info.total_frames = int64_t{data[13] & 0x0f} << 32 | int64_t{load32(data + 14, true)};
  std::memcpy(info.md5.data(), data + 18, 16);
  return info;
}

}  // namespace input
