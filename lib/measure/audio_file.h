// audio_file.h - audio files (WAV, FLAC, AIFF, CAF, ...) decoded with libsndfile, recognised by
// content.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/measure/recording.h"
#include "stereo_ratio/stereo_ratio.h"

namespace measure {

// Opens the regular file fd (not taken: the recording keeps its own
// descriptor) as an audio file. When its content is not that of an audio
// file, recognised stays false, nothing fails and the caller reads it as raw.
// A file that begins with an audio format's signature but cannot be decoded is
// recognised and fails, as does audio the options do not let be measured.
Failure load_audio_fd(int fd, const stereo_ratio::Options& options, Recording& recording,
                      bool& recognised);

// The same for a whole file's bytes; when recognised, the recording takes them
// (bytes is left empty).
Failure load_audio_bytes(std::vector<uint8_t>& bytes, const stereo_ratio::Options& options,
                         Recording& recording, bool& recognised);

// The name of the audio format whose signature the bytes begin with, or
// nullptr: "WAV" for "RIFF", "FLAC" for "fLaC", ...
const char* audio_signature(const uint8_t* head, std::size_t size);

}  // namespace measure
