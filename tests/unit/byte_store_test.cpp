// byte_store_test.cpp - the paged byte stream: appends across page ends, reads, pages let go.
#include "lib/coding/byte_store.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using coding::PagedBytes;

// Bytes that differ from their neighbours, so that a misplaced copy shows.
std::vector<uint8_t> pattern(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = seed;
  for (uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

TEST(PagedBytes, AppendsReadBackWhereverPiecesEnd) {
  // Pieces that end inside the small first page, exactly at its growth
  // steps, across the first whole page's end, and past two pages at once.
  constexpr uint64_t kPage = PagedBytes::kPageSize;
  const std::vector<uint64_t> kPieces[] = {
      {1, 2, 3},
      {PagedBytes::kFirstPageSize, 1, PagedBytes::kFirstPageSize - 1, 1},
      {100, kPage - 100, 1},
      {kPage - 1, 2, kPage},
      {5, 2 * kPage + 7},
  };
  uint32_t seed = 1;
  for (const std::vector<uint64_t>& pieces : kPieces) {
    SCOPED_TRACE(testing::Message() << pieces.size() << " pieces, first " << pieces[0]);
    PagedBytes stream;
    std::vector<uint8_t> want;
    for (const uint64_t size : pieces) {
      const std::vector<uint8_t> piece = pattern(size, seed++);
      stream.append(piece.data(), piece.size());
      want.insert(want.end(), piece.begin(), piece.end());
      ASSERT_EQ(stream.size(), want.size());
    }
    EXPECT_EQ(stream.to_vector(), want);
    // Reads that start and end anywhere, across page ends too.
    for (const uint64_t at : {uint64_t{0}, uint64_t{1}, kPage - 3, want.size() / 2}) {
      if (at >= want.size()) continue;
      const uint64_t count = std::min<uint64_t>(want.size() - at, 9);
      std::vector<uint8_t> got(count);
      stream.read(at, count, got.data());
      EXPECT_EQ(got, std::vector<uint8_t>(want.begin() + static_cast<std::ptrdiff_t>(at),
                                          want.begin() + static_cast<std::ptrdiff_t>(at + count)))
          << at;
    }
    EXPECT_EQ(stream[want.size() - 1], want.back());
  }
}

TEST(PagedBytes, PagesLetGoAreSeenInOrderAndServeTheBytesToCome) {
  constexpr uint64_t kPage = PagedBytes::kPageSize;
  PagedBytes stream;
  const std::vector<uint8_t> first = pattern(2 * kPage + 10, 7);
  stream.append(first.data(), first.size());
  std::vector<uint8_t> seen;
  stream.release_below(2 * kPage + 5, [&](const uint8_t* page, uint64_t length) {
    seen.insert(seen.end(), page, page + length);
  });
  EXPECT_EQ(seen, std::vector<uint8_t>(first.begin(), first.begin() + 2 * kPage));
  EXPECT_EQ(stream.kept_from(), 2 * kPage);
  // Two more pages' worth: the pages let go are written again.
  const std::vector<uint8_t> more = pattern(2 * kPage, 8);
  stream.append(more.data(), more.size());
  std::vector<uint8_t> held;
  stream.for_each_piece([&](const uint8_t* piece, uint64_t length) {
    held.insert(held.end(), piece, piece + length);
  });
  std::vector<uint8_t> want(first.begin() + 2 * kPage, first.end());
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(held, want);
  // Cleared, the stream starts again from nothing.
  stream.clear();
  EXPECT_EQ(stream.size(), 0u);
  EXPECT_EQ(stream.kept_from(), 0u);
  const std::vector<uint8_t> again = pattern(kPage + 3, 9);
  stream.append(again.data(), again.size());
  EXPECT_EQ(stream.to_vector(), again);
}

}  // namespace
