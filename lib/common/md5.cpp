// md5.cpp - the MD5 digest (RFC 1321), for the signature a FLAC file carries of its decoded
// samples.
#include "lib/common/md5.h"

#include <algorithm>
#include <cstring>

namespace common {
namespace {

// Computes an MD5 digest over bytes that arrive in pieces of whatever size. update feeds whole
// 64-byte blocks to compress, which folds each one into the four words of state_, and keeps the
// rest in pending_ for the next call. finish sends the padding and the length through update as
// well, so the last block takes the same path as the data, and then reads the digest out of
// state_. One object serves one message: the update calls in message order, then finish once.
uint32_t rotate_left(uint32_t x, int bits) { return (x << bits) | (x >> (32 - bits)); }

// Builds the word from single bytes, so the result is the same on any host byte order and the
// block needs no alignment. Widening each byte to uint32_t first keeps the shift by 24 out of the
// sign bit of an int.
uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One step of round f (RFC 1321, 3.4): a = b + ((a + f(b, c, d) + word + sine) <<< shift). The
// four rounds' functions, F G H I, in the forms that take fewer operations.
#define SR_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// A bitwise choice like F, but with d as the selector: where a bit of d is 1 the result takes b,
// elsewhere c.
#define SR_MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define SR_MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define SR_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
// Assigns to its first argument and evaluates b more than once, so the arguments must be plain
// variables. The shifts passed lie in 4..23; rotate_left needs 1..31, since a shift by 32 would be
// undefined.
#define SR_MD5_STEP(f, a, b, c, d, word, sine, shift) \
  (a) = (b) + rotate_left((a) + f((b), (c), (d)) + (word) + (sine), (shift))

}  // namespace

// The 64 steps written out, with the word each takes and floor(2^32 * |sin(i + 1)|) for step i:
// a loop over tables of them ran a quarter slower, and the digest of every frame measured rides
// on this.
void Md5::compress(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
  // Works on copies, because the values from before the block are needed again once the 64 steps
  // are done.
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // The variables stay put and their roles rotate instead: a, d, c, b are written in turn, each
  // step reading the one just written as its b. The steps therefore cannot be reordered. This
  // first round takes the words in order.
  SR_MD5_STEP(SR_MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
  SR_MD5_STEP(SR_MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
  SR_MD5_STEP(SR_MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
  SR_MD5_STEP(SR_MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
  SR_MD5_STEP(SR_MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
  SR_MD5_STEP(SR_MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
  SR_MD5_STEP(SR_MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
  SR_MD5_STEP(SR_MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
  SR_MD5_STEP(SR_MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
  SR_MD5_STEP(SR_MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
  SR_MD5_STEP(SR_MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
  SR_MD5_STEP(SR_MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
  SR_MD5_STEP(SR_MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
  SR_MD5_STEP(SR_MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
  SR_MD5_STEP(SR_MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
  SR_MD5_STEP(SR_MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);
  // Second round: step i of the round takes word (5i + 1) mod 16, giving 1, 6, 11, 0 and so on.
  SR_MD5_STEP(SR_MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
  SR_MD5_STEP(SR_MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
  SR_MD5_STEP(SR_MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
  SR_MD5_STEP(SR_MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
  SR_MD5_STEP(SR_MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
  SR_MD5_STEP(SR_MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
  SR_MD5_STEP(SR_MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
  SR_MD5_STEP(SR_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  SR_MD5_STEP(SR_MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
  SR_MD5_STEP(SR_MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
  SR_MD5_STEP(SR_MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
  SR_MD5_STEP(SR_MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
  SR_MD5_STEP(SR_MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
  SR_MD5_STEP(SR_MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
  SR_MD5_STEP(SR_MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
  SR_MD5_STEP(SR_MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);
  // Third round: word (3i + 5) mod 16, giving 5, 8, 11, 14 and so on.
  SR_MD5_STEP(SR_MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
  SR_MD5_STEP(SR_MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
  SR_MD5_STEP(SR_MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
  SR_MD5_STEP(SR_MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
  SR_MD5_STEP(SR_MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
  SR_MD5_STEP(SR_MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
  SR_MD5_STEP(SR_MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
  SR_MD5_STEP(SR_MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
  SR_MD5_STEP(SR_MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
  SR_MD5_STEP(SR_MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
  SR_MD5_STEP(SR_MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
  SR_MD5_STEP(SR_MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
  SR_MD5_STEP(SR_MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
  SR_MD5_STEP(SR_MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
  SR_MD5_STEP(SR_MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
  SR_MD5_STEP(SR_MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);
  // Fourth round: word 7i mod 16, giving 0, 7, 14, 5 and so on.
  SR_MD5_STEP(SR_MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
  SR_MD5_STEP(SR_MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
  SR_MD5_STEP(SR_MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
  SR_MD5_STEP(SR_MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
  SR_MD5_STEP(SR_MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
  SR_MD5_STEP(SR_MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
  SR_MD5_STEP(SR_MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
  SR_MD5_STEP(SR_MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
  SR_MD5_STEP(SR_MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
  SR_MD5_STEP(SR_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  SR_MD5_STEP(SR_MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
  SR_MD5_STEP(SR_MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
  SR_MD5_STEP(SR_MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
  SR_MD5_STEP(SR_MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
  SR_MD5_STEP(SR_MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  SR_MD5_STEP(SR_MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);
  // Adds the block's result to the earlier state, modulo 2^32, which chains each block to those
  // before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// Between calls pending_size_ stays below 64. For example, 100 bytes compress one block and leave
// 36; 50 more give 28 to complete that block and leave 22.
void Md5::update(const uint8_t* data, std::size_t size) {
  length_ += size;
  if (pending_size_ != 0) {
    const std::size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, data, take);
    pending_size_ += take;
    data += take;
    size -= take;
    // Returning here keeps the count just raised; falling through would reach the last line with
    // size 0 and drop the pending bytes.
    if (pending_size_ < sizeof pending_) return;
    compress(pending_);
    pending_size_ = 0;
  }
  // Whole blocks are compressed straight from the caller's memory, without a copy through
  // pending_.
  for (; size >= 64; data += 64, size -= 64) compress(data);
  if (size != 0) std::memcpy(pending_, data, size);
  pending_size_ = size;
}

Md5Digest Md5::finish() {
  // A 1 bit, zeros to 56 bytes mod 64, then the length in bits, little-endian.
  const uint64_t bits = length_ * 8;
  uint8_t padding[72] = {0x80};
  // Counts the 0x80 byte too. With 10 bytes pending it is 46, and 10 + 46 + 8 fills one block;
  // with 56 pending the length no longer fits, so it is 64 and the padding runs into a second
  // block. That is the largest case, 64 + 8 = 72 bytes, the size of the array.
  const std::size_t zeros = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i)
    padding[zeros + static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
  // update adds the padding to length_, so the bit count has to be taken before this call. The
  // total now ends on a block boundary, which leaves nothing pending and state_ final.
  update(padding, zeros + 8);
  Md5Digest digest;
  // Writes each state word lowest byte first: digest byte 5, for instance, is bits 8..15 of
  // state_[1].
  for (int i = 0; i < 16; ++i)
    digest[static_cast<std::size_t>(i)] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  return digest;
}

}  // namespace common
