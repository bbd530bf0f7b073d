// md5_test.cpp - the MD5 digest against RFC 1321's test suite, whole and in pieces.
#include "lib/common/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
