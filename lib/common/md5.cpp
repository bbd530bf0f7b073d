// md5.cpp - the MD5 digest (RFC 1321), for the signature a FLAC file carries of its decoded
// samples.
#include "lib/common/md5.h"

#include <algorithm>
#include <cstring>

namespace common {
namespace {

// Hashes a byte stream in 64-byte blocks. update completes any block left in pending_, compresses
// whole blocks straight from the caller's bytes and keeps the tail; finish sends the padding
// through update too, then reads the digest from state_. Words are loaded and written byte by
// byte, so the result does not depend on the machine's byte order.
uint32_t rotate_left(uint32_t x, int bits) { return (x << bits) | (x >> (32 - bits)); }

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The shift of each step, four per round (RFC 1321, 3.4).
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(2^32 * |sin(i + 1)|) for step i (RFC 1321, 3.4), written out: the
// library computes no floating point here.
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace

void Md5::compress(const uint8_t* block) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = load_le32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t mixed;
    int word;
    switch (round) {
      case 0:
        mixed = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        mixed = (d & b) | (~d & c);
        // Step 16 takes word 1 and step 17 word 6; the multiplier is odd, so the round uses each
        // of the 16 words once.
        word = (5 * step + 1) % 16;
        break;
      case 2:
        mixed = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        mixed = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    // Needs the old a, so it precedes the moves below. Shifts run from 4 to 23, so rotate_left
    // never shifts by 32, which would be undefined.
    const uint32_t rotated =
        rotate_left(a + mixed + kSines[step] + words[word], kShifts[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(const uint8_t* data, std::size_t size) {
  length_ += size;
  if (pending_size_ != 0) {
    // With 60 bytes pending and 10 given, 4 complete the block and 6 go on to the code below.
    const std::size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, data, take);
    pending_size_ += take;
    data += take;
    size -= take;
    if (pending_size_ < sizeof pending_) return;
    compress(pending_);
    pending_size_ = 0;
  }
  for (; size >= 64; data += 64, size -= 64) compress(data);
  if (size != 0) std::memcpy(pending_, data, size);
  pending_size_ = size;
}

Md5Digest Md5::finish() {
  // A 1 bit, zeros to 56 bytes mod 64, then the length in bits, little-endian.
  const uint64_t bits = length_ * 8;
  uint8_t padding[72] = {0x80};
  // Counts the 0x80 byte too. With 3 bytes pending it is 53, and 3 + 53 + 8 fills one block; with
  // 56 pending it is 64, which takes a second block and all 72 bytes of padding.
  const std::size_t zeros = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i)
    padding[zeros + static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  // Ends exactly on a block boundary, so state_ is final. It also raises length_, so bits must be
  // taken before.
  update(padding, zeros + 8);
  Md5Digest digest;
  for (int i = 0; i < 16; ++i)
    digest[static_cast<std::size_t>(i)] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  return digest;
}

}  // namespace common
