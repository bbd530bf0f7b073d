// no_audio_file.cpp - a build without libsndfile: raw recordings only, and audio files refused.
#include <unistd.h>

#include <algorithm>

#include "lib/input/audio_file.h"

namespace input {
namespace {

// A beginning with no known signature returns success with recognised false, which sends the
// caller on to the raw layout; a known one always fails, worded by whether it is audio.
Failure refuse(const uint8_t* head, std::size_t size, bool& recognised) {
  const Signature* signature = find_signature(head, size);
  recognised = signature != nullptr;
  if (!recognised) return {};
  if (!signature->audio) return not_a_recording(*signature);
  return common::cannot_read(
      "begins like " + with_article(signature->name) +
          " file, but this build reads raw recordings only (built without "
          "libsndfile); a raw recording whose header merely begins so is read "
          "with {raw}",
      common::Remedy::kRaw);
}

}  // namespace

Failure load_audio_fd(int fd, const InputOptions&, Recording&, bool& recognised) {
  uint8_t head[kSignatureBytes] = {};
  // A failed read returns -1, which the cast would turn into a huge size, so it counts as no
  // bytes.
  const ssize_t got = pread(fd, head, sizeof head, 0);
  return refuse(head, got > 0 ? static_cast<std::size_t>(got) : 0, recognised);
}

Failure load_audio_bytes(HeldBytes& bytes, const InputOptions&, Recording&, bool& recognised) {
  uint8_t head[kSignatureBytes] = {};
  // Input shorter than head is copied only to its end; the caller still needs bytes whole for the
  // raw loader.
  const auto size = static_cast<std::size_t>(std::min<uint64_t>(bytes.size(), sizeof head));
  bytes.copy(0, head, size);
  return refuse(head, size, recognised);
}

}  // namespace input
