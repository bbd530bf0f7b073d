// int_conv_test.cpp - the double-to-integer rule, wrapping, and the file size rules.
#include "lib/common/int_conv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "lib/common/frame.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

struct TruncCase {
  double in;
  int32_t want;
};

constexpr TruncCase kTruncCases[] = {
    {2.9, 2},
    {-2.9, -2},  // toward zero, not floor
    {-0.9, 0},
    {0x1p31, kMin32},   // keeps the low 32 bits
    {0x1p32 + 5.0, 5},  // wraps, not saturates
    {-0x1p31 - 1.0, 0x7FFFFFFF},
    {0x1p63 - 1024.0, -1024},  // largest double below 2^63 still converts
    {-0x1p62 - 4096.0, -4096},
    {-0x1p63, 0},  // fits in int64; its low 32 bits are 0
    {0x1p63, 0},   // does not fit in int64
    {-0x1p63 - 2048.0, 0},
    {1e300, 0},
    {kInf, 0},
    {-kInf, 0},
    {std::numeric_limits<double>::quiet_NaN(), 0},
};

TEST(TruncateToInt32, Table) {
  for (const TruncCase& c : kTruncCases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.in);
    EXPECT_EQ(common::truncate_to_int32(c.in), c.want);
  }
}

TEST(WrappingSub, WrapsInsteadOfOverflowing) {
  EXPECT_EQ(common::wrapping_sub(5, 7), -2);
  EXPECT_EQ(common::wrapping_sub(kMin32, 1), 0x7FFFFFFF);
  EXPECT_EQ(common::wrapping_sub(0x7FFFFFFF, -1), kMin32);
}

TEST(SampleFromLe16, SignExtends) {
  EXPECT_EQ(common::sample_from_le16(0x00, 0x80), -32768);
  EXPECT_EQ(common::sample_from_le16(0xFF, 0x7F), 32767);
  EXPECT_EQ(common::sample_from_le16(0xFF, 0xFF), -1);
  EXPECT_EQ(common::sample_from_le16(0x34, 0x12), 0x1234);
}

struct SizeCase {
  int64_t size;
  common::SizeVerdict verdict;
  int32_t frames;
  int64_t header = 64000;
};

constexpr int64_t kHeader = 64000;
constexpr SizeCase kSizeCases[] = {
    {0, common::SizeVerdict::kTooShort, 0},
    {kHeader - 1, common::SizeVerdict::kTooShort, 0},
    {kHeader + 4, common::SizeVerdict::kTooShort, 0},  // one frame
    {kHeader + 7, common::SizeVerdict::kTooShort, 0},
    {kHeader + 8, common::SizeVerdict::kOk, 2},
    {kHeader + 11, common::SizeVerdict::kOk, 2},  // trailing bytes ignored
    {kHeader + 12, common::SizeVerdict::kOk, 3},
    // Sizes a 32-bit count would turn negative or wrap.
    {(int64_t{1} << 31) - 1, common::SizeVerdict::kOk, 536854911},
    {int64_t{1} << 31, common::SizeVerdict::kOk, 536854912},
    {(int64_t{1} << 31) + 3, common::SizeVerdict::kOk, 536854912},
    {(int64_t{1} << 31) + 4, common::SizeVerdict::kOk, 536854913},
    {(int64_t{1} << 32) - 1, common::SizeVerdict::kOk, 1073725823},
    {int64_t{1} << 32, common::SizeVerdict::kOk, 1073725824},
    {(int64_t{1} << 32) + kHeader + 7, common::SizeVerdict::kOk, (1 << 30) + 1},
    {(int64_t{1} << 32) + kHeader + 8, common::SizeVerdict::kOk, (1 << 30) + 2},
    // The longest recording accepted, with and without trailing bytes.
    {kHeader + 4 * int64_t{0x7FFFFFFF}, common::SizeVerdict::kOk, 0x7FFFFFFF},
    {kHeader + 4 * int64_t{0x7FFFFFFF} + 3, common::SizeVerdict::kOk, 0x7FFFFFFF},
    {kHeader + 4 * int64_t{0x80000000}, common::SizeVerdict::kTooLong, 0},
    {std::numeric_limits<int64_t>::max(), common::SizeVerdict::kTooLong, 0},
    // Other headers: none (frames from a pipe), and one so large that a sum would overflow.
    {7, common::SizeVerdict::kTooShort, 0, 0},
    {8, common::SizeVerdict::kOk, 2, 0},
    {4 * int64_t{0x7FFFFFFF} + 3, common::SizeVerdict::kOk, 0x7FFFFFFF, 0},
    {4 * int64_t{0x80000000}, common::SizeVerdict::kTooLong, 0, 0},
    {14, common::SizeVerdict::kOk, 2, 5},
    {std::numeric_limits<int64_t>::max(), common::SizeVerdict::kTooShort, 0,
     std::numeric_limits<int64_t>::max() - 7},
    {std::numeric_limits<int64_t>::max(), common::SizeVerdict::kOk, 2,
     std::numeric_limits<int64_t>::max() - 8},
};

TEST(FrameCountForSize, Boundaries) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.header);
    const common::FrameCount count = common::frame_count_for_size(c.size, c.header);
    EXPECT_EQ(count.verdict, c.verdict);
    EXPECT_EQ(count.frames, c.frames);
  }
}

}  // namespace
