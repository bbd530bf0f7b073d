// audio_signature.cpp - what a file's first bytes say it is, so that no audio file, image or
// archive is read as a raw recording.
#include <cstring>
#include <string>

#include "lib/input/audio_file.h"

namespace input {
namespace {

struct Pattern {
  std::size_t offset;  // where the bytes stand in the file
  const char* bytes;
  std::size_t length;
  Signature signature;
};

// First match wins: the RIFF forms that are no audio come before RIFF.
// Audio formats are those libsndfile decodes: one that fails to decode is
// damaged. The others are named for what they look like.
constexpr Pattern kPatterns[] = {
    {8, "AVI ", 4, {"an AVI video", false}},
    {8, "WEBP", 4, {"a WebP image", false}},
    {0, "RIFF", 4, {"WAV", true}},
    {0, "RIFX", 4, {"WAV", true}},
    {0, "RF64", 4, {"RF64", true}},
    {0, "BW64", 4, {"RF64", true}},
    {0, "riff", 4, {"W64", true}},
    {0, "FORM", 4, {"AIFF", true}},
    {0, "fLaC", 4, {"FLAC", true}},
    {0, "caff", 4, {"CAF", true}},
    {0, ".snd", 4, {"AU", true}},
    {0, "dns.", 4, {"AU", true}},
    {0, "NIST_1A", 7, {"NIST SPHERE", true}},
    // Lossy audio and containers: libsndfile decodes some (MP3, Ogg Vorbis
    // and Opus), which are then refused as lossy; what it cannot decode is
    // named here.
    {0, "ID3", 3, {"an MP3 file (lossy audio)", false}},
    {0, "OggS", 4, {"an Ogg file", false}},
    {4, "ftyp", 4, {"an MP4 or M4A file", false}},
    {0, "\x1a\x45\xdf\xa3", 4, {"a Matroska or WebM file", false}},
    {0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8, {"an ASF or WMA file", false}},
    {0, "wvpk", 4, {"a WavPack file (decode it to WAV or FLAC first)", false}},
    {0, "MAC ", 4, {"a Monkey's Audio file (decode it to WAV or FLAC first)", false}},
    {0, "MThd", 4, {"a MIDI file", false}},
    // Images, documents, archives, compressed data, programs.
    {0, "\x89PNG\r\n\x1a\n", 8, {"a PNG image", false}},
    {0, "\xff\xd8\xff", 3, {"a JPEG image", false}},
    {0, "GIF87a", 6, {"a GIF image", false}},
    {0, "GIF89a", 6, {"a GIF image", false}},
    {0, "II*\0", 4, {"a TIFF image", false}},
    {0, "MM\0*", 4, {"a TIFF image", false}},
    {0, "%PDF-", 5, {"a PDF document", false}},
    {0, "PK\x03\x04", 4, {"a ZIP archive", false}},
    {0, "PK\x05\x06", 4, {"a ZIP archive", false}},
    {0, "PK\x07\x08", 4, {"a ZIP archive", false}},
    {0, "7z\xbc\xaf\x27\x1c", 6, {"a 7-Zip archive", false}},
    {0, "Rar!\x1a\x07", 6, {"a RAR archive", false}},
    {257, "ustar", 5, {"a tar archive", false}},
    {0, "\x1f\x8b\x08", 3, {"gzip-compressed data", false}},
    {0,
     "\xfd"
     "7zXZ\0",
     6,
     {"xz-compressed data", false}},
    {0, "\x28\xb5\x2f\xfd", 4, {"zstd-compressed data", false}},
    {0,
     "\x7f"
     "ELF",
     4,
     {"an ELF program", false}},
    {0, "SQLite format 3\0", 16, {"an SQLite database", false}},
};

}  // namespace

std::string with_article(const std::string& format) {
  // Said letter by letter or as a word, these begin with a vowel sound.
  const bool vowel =
      !format.empty() &&
      (std::string("AEIOU").find(format[0]) != std::string::npos || format.rfind("RF", 0) == 0);
  return (vowel ? "an " : "a ") + format;
}

const Signature* find_signature(const uint8_t* head, std::size_t size) {
  for (const Pattern& pattern : kPatterns) {
    if (size >= pattern.offset + pattern.length &&
        std::memcmp(head + pattern.offset, pattern.bytes, pattern.length) == 0) {
      return &pattern.signature;
    }
  }
  // bzip2: "BZh" and the block size, a digit 1 to 9.
  if (size >= 4 && std::memcmp(head, "BZh", 3) == 0 && head[3] >= '1' && head[3] <= '9') {
    static constexpr Signature kBzip2{"bzip2-compressed data", false};
    return &kBzip2;
  }
  return nullptr;
}

Failure not_a_recording(const Signature& signature) {
  return common::invalid_input(std::string("looks like ") + signature.name +
                                   ", not a recording this tool reads ({raw} measures it as a raw "
                                   "recording anyway)",
                               common::Remedy::kRaw);
}

}  // namespace input
