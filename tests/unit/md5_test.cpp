// md5_test.cpp - the MD5 digest against RFC 1321's test suite, whole and in pieces; the content
// key's digest of frames fed in blocks, in order or from several threads out of order.
#include "lib/common/md5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/measure/frame_digest.h"

namespace {

std::string hex(const common::Md5Digest& digest) {
  std::string text;
  char two[3];
  for (const uint8_t byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

struct Md5Case {
  std::string message;
  const char* digest;
};

// RFC 1321, appendix A.5, and messages that end either side of the 56-byte
// boundary where the padding takes a block of its own (digests from Python's
// hashlib).
const Md5Case kCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
    {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
    {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
};

TEST(Md5, DigestsOfTheReferenceMessagesWholeAndInPieces) {
  for (const Md5Case& c : kCases) {
    SCOPED_TRACE(c.message.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.message.data());
    common::Md5 whole;
    whole.update(bytes, c.message.size());
    EXPECT_EQ(hex(whole.finish()), c.digest);
    // Byte by byte: every split of the pending block is taken.
    common::Md5 pieces;
    for (std::size_t i = 0; i < c.message.size(); ++i) pieces.update(bytes + i, 1);
    EXPECT_EQ(hex(pieces.finish()), c.digest);
  }
}

TEST(FrameDigest, BlocksInOrderOrFromThreadsGiveTheDigestOfTheFramesAsAWhole) {
  // Blocks of 1 to 2000 frames, more than the queue holds thrice over, so that callers outrun
  // the hashing thread and wait for slots; four callers take the blocks in turn, out of order.
  std::mt19937 random(35);
  std::vector<std::pair<std::size_t, int32_t>> blocks;  // first value, frames
  std::vector<int16_t> frames;
  for (int k = 0; k < 3 * measure::FrameDigest::kSlots + 5; ++k) {
    const auto count =
        static_cast<int32_t>(k % 7 == 0 ? 1 + k % 3 : 1 + static_cast<int>(random() % 2000));
    blocks.emplace_back(frames.size(), count);
    for (int32_t v = 0; v < 2 * count; ++v) frames.push_back(static_cast<int16_t>(random()));
  }
  // The frames' bytes as the key takes them: 16-bit little-endian, the samples of each frame in
  // the input's order (exchanged: the reader gave the later channel first).
  const auto want = [&](bool exchange) {
    std::vector<uint8_t> bytes;
    for (std::size_t v = 0; v < frames.size(); ++v) {
      const auto sample = static_cast<uint16_t>(frames[exchange ? v ^ 1 : v]);
      bytes.push_back(static_cast<uint8_t>(sample));
      bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    common::Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return hex(md5.finish());
  };
  for (const bool exchange : {false, true}) {
    for (const bool own_thread : {false, true}) {
      for (const int callers : {0, 4}) {  // 0: add() in order
        SCOPED_TRACE(testing::Message() << "exchange " << exchange << ", own thread " << own_thread
                                        << ", callers " << callers);
        measure::FrameDigest digest(exchange, own_thread);
        if (callers == 0) {
          for (const auto& [first, count] : blocks) digest.add(frames.data() + first, count);
        } else {
          std::atomic<std::size_t> next{0};
          std::vector<std::thread> threads;
          for (int t = 0; t < callers; ++t) {
            threads.emplace_back([&] {
              for (std::size_t k; (k = next++) < blocks.size();) {
                digest.add_block(static_cast<int64_t>(k), frames.data() + blocks[k].first,
                                 blocks[k].second);
              }
            });
          }
          for (std::thread& thread : threads) thread.join();
        }
        EXPECT_EQ(hex(digest.finish()), want(exchange));
      }
    }
  }
  // Ended before its finish, blocks still queued and one missing: the thread ends all the same.
  measure::FrameDigest left(false, true);
  for (std::size_t k = 1; k < 40; ++k) {
    left.add_block(static_cast<int64_t>(k), frames.data() + blocks[k].first, blocks[k].second);
  }
}

}  // namespace
