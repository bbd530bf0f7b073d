// mpeg_look.cpp - what a file's beginning is as MPEG audio, found without libsndfile's MPEG
// decoder, which writes to stderr about whatever it cannot decode.
#include "lib/input/mpeg_look.h"

#include <cstring>

namespace input {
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

}  // namespace input
