// md5.h - the MD5 digest (RFC 1321), for the signature a FLAC file carries of its decoded samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace common {

using Md5Digest = std::array<uint8_t, 16>;

// MD5 over bytes given in any number of pieces.
class Md5 {
 public:
  // Adds size bytes (size may be 0; data may then be null).
  void update(const uint8_t* data, std::size_t size);
  // The digest of every byte added; the object must not be updated after.
  Md5Digest finish();

 private:
  void compress(const uint8_t* block);

  uint32_t state_[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint64_t length_ = 0;  // bytes added
  uint8_t pending_[64] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace common
