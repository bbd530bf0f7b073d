// audio_file.cpp - writes small audio files with libsndfile, for the tool's input tests.
#include "tests/testing/audio_file.h"

#include <sndfile.h>

namespace testing_support {
namespace {

// Opens path for writing; nullptr with the reason in *problem on failure.
SNDFILE* open_for_writing(const std::string& path, const AudioLayout& layout,
                          std::string* problem) {
  // Zero-initialised so the fields not set below start at 0. The rate is fixed at 44100 here, and
  // only the channel count and format vary by layout.
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = layout.channels;
  info.format = layout.sndfile_format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr && problem != nullptr) *problem = sf_strerror(nullptr);
  return file;
}

// Takes over the handle and closes it on both paths, even after a short write. The error text has
// to be read first, because sf_close frees the handle that sf_strerror asks.
bool close_written(SNDFILE* file, bool complete, std::string* problem) {
  if (!complete && problem != nullptr) *problem = sf_strerror(file);
  return sf_close(file) == 0 && complete;
}

// libsndfile's int interface is left-justified: the encoding's most
// significant bit is bit 31 whatever its width.
int bits_of(int sndfile_format) {
  // The mask drops the container bits, so SF_FORMAT_WAV | SF_FORMAT_PCM_24 still gives 24.
  switch (sndfile_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 16;
  }
}

}  // namespace

bool write_audio_file(const std::string& path, const AudioLayout& layout,
                      const std::vector<int32_t>& samples, std::string* problem) {
  SNDFILE* file = open_for_writing(path, layout, problem);
  if (file == nullptr) return false;
  // For 24 bits the shift is 8, so 8388607 (0x7FFFFF) becomes 0x7FFFFF00; for 16 bits it is 16, so
  // -32768 becomes 0x80000000.
  const int shift = 32 - bits_of(layout.sndfile_format);
  std::vector<int> justified;
  justified.reserve(samples.size());
  for (const int32_t sample : samples) {
    justified.push_back(static_cast<int>(static_cast<uint32_t>(sample) << shift));
  }
  // Counts whole frames, which is also the unit sf_writef_int returns: 5 samples in 2 channels
  // give 2 frames, and the odd sample is not written.
  const auto frames = static_cast<sf_count_t>(samples.size()) / layout.channels;
  return close_written(file, sf_writef_int(file, justified.data(), frames) == frames, problem);
}

bool write_float_audio_file(const std::string& path, const AudioLayout& layout,
                            const std::vector<float>& samples, std::string* problem) {
  SNDFILE* file = open_for_writing(path, layout, problem);
  if (file == nullptr) return false;
  const auto frames = static_cast<sf_count_t>(samples.size()) / layout.channels;
  return close_written(file, sf_writef_float(file, samples.data(), frames) == frames, problem);
}

}  // namespace testing_support
