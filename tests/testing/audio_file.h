// audio_file.h - writes small audio files with libsndfile, for the tool's input tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A container and encoding as libsndfile names them, e.g.
// SF_FORMAT_WAV | SF_FORMAT_PCM_16.
struct AudioLayout {
  int sndfile_format;
  int channels;
};

// Writes interleaved integer samples (channels per frame) at 44.1 kHz. The
// values are in the encoding's own scale: -32768..32767 for 16 bits,
// -8388608..8388607 for 24 bits.
//   OUT  the file at path; false (with the reason in *problem) if libsndfile refused
bool write_audio_file(const std::string& path, const AudioLayout& layout,
                      const std::vector<int32_t>& samples, std::string* problem);

// The same for float samples (-1..1), written as they are.
bool write_float_audio_file(const std::string& path, const AudioLayout& layout,
                            const std::vector<float>& samples, std::string* problem);

}  // namespace testing_support
