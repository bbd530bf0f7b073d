// audio_signature.cpp - the first bytes by which audio files are known, so none is read as raw.
#include <cstring>

#include "lib/measure/audio_file.h"

namespace measure {

// Compares the start of the bytes with a fixed table of signatures, entry by entry, and returns
// the first match's format name, a string literal that callers need not free.
const char* audio_signature(const uint8_t* head, std::size_t size) {
  struct Signature {
    const char* bytes;
    std::size_t length;
    const char* format;
  };
  // Matching is case-sensitive ("RIFF" gives WAV, "riff" W64), and no entry begins another, so
  // their order is free.
  static constexpr Signature kSignatures[] = {
      {"RIFF", 4, "WAV"},
      {"RIFX", 4, "WAV"},
      {"RF64", 4, "RF64"},
      {"BW64", 4, "RF64"},
      {"riff", 4, "W64"},
      {"FORM", 4, "AIFF"},
      {"fLaC", 4, "FLAC"},
      {"OggS", 4, "Ogg"},
      {"caff", 4, "CAF"},
      {".snd", 4, "AU"},
      {"dns.", 4, "AU"},
      {"ID3", 3, "MP3"},
      {"wvpk", 4, "WavPack"},
      {"MAC ", 4, "Monkey's Audio"},
      {"NIST_1A", 7, "NIST SPHERE"},
  };
  for (const Signature& signature : kSignatures) {
    // The size test must come first: it keeps memcmp inside head, so two bytes "ID" match nothing.
    if (size >= signature.length && std::memcmp(head, signature.bytes, signature.length) == 0) {
      return signature.format;
    }
  }
  return nullptr;
}

}  // namespace measure
