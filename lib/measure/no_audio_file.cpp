// no_audio_file.cpp - a build without libsndfile: raw recordings only, and audio files refused.
#include <unistd.h>

#include "lib/measure/audio_file.h"

namespace measure {
namespace {

// Both loaders below share this: it only compares the first bytes with known signatures. An empty
// result with recognised false sends the caller on to read the data as raw.
Failure refuse(const uint8_t* head, std::size_t size, bool& recognised) {
  const char* format = audio_signature(head, size);
  recognised = format != nullptr;
  if (!recognised) return {};
  return cannot_read(std::string("begins like a ") + format +
                         " file, but this build reads raw recordings only (built without "
                         "libsndfile); a raw recording whose header merely begins so is read "
                         "with {raw}",
                     stereo_ratio::Remedy::kRaw);
}

}  // namespace

Failure load_audio_fd(int fd, const stereo_ratio::Options&, Recording&, bool& recognised) {
  // Enough bytes for the signature check alone; pread leaves the descriptor's offset where it was.
  uint8_t head[16] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  // A failed read counts as zero bytes, so its error is not reported here.
  return refuse(head, got > 0 ? static_cast<std::size_t>(got) : 0, recognised);
}

Failure load_audio_bytes(std::vector<uint8_t>& bytes, const stereo_ratio::Options&, Recording&,
                         bool& recognised) {
  return refuse(bytes.data(), bytes.size(), recognised);
}

}  // namespace measure
