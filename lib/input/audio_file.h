// audio_file.h - audio files (WAV, FLAC, AIFF, CAF, ...) decoded with libsndfile, recognised by
// content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/input/held_bytes.h"
#include "lib/input/recording.h"

namespace input {

// Opens the regular file fd (not taken: the recording keeps its own
// descriptor) as an audio file. When its content is not that of an audio
// file, recognised stays false, nothing fails and the caller reads it as raw.
// A file that begins with an audio format's signature but cannot be decoded is
// recognised and fails, as does audio the options do not let be measured.
Failure load_audio_fd(int fd, const InputOptions& options, Recording& recording, bool& recognised);

// The same for a whole file's bytes; when recognised, the recording takes them
// (bytes is left empty), else they are left as they were.
Failure load_audio_bytes(HeldBytes& bytes, const InputOptions& options, Recording& recording,
                         bool& recognised);

// What a file's first bytes say it is.
struct Signature {
  // An audio format ("WAV", "FLAC", ...), or what the file looks like ("a PNG
  // image", "gzip-compressed data", ...).
  const char* name;
  // Whether libsndfile decodes the format: such a file that cannot be decoded
  // is damaged. Any other is not a recording this tool reads.
  bool audio;
};

// Bytes of a file's beginning that find_signature looks at, at most.
inline constexpr std::size_t kSignatureBytes = 512;

// The signature the bytes begin with, or nullptr (then they may be a raw
// recording's header).
//   IN  head, size  the file's first bytes, up to kSignatureBytes
const Signature* find_signature(const uint8_t* head, std::size_t size);

// "a FLAC file", "an AIFF file": the format's name after its article.
std::string with_article(const std::string& format);

// The refusal of a file whose content is plainly not a recording.
Failure not_a_recording(const Signature& signature);

}  // namespace input
