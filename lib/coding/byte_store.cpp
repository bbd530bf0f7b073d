// byte_store.cpp - a byte stream that grows by pages and lets go of the bytes already read.
#include "lib/coding/byte_store.h"

#include <cstring>

#include "lib/common/check.h"

namespace coding {

// Stores and reads back bytes by stream offset: the bits above kPageBits pick the page, the rest
// the place in it. Both append and read cut their run at page ends, so a run may span pages.
void PagedBytes::append(const uint8_t* bytes, uint64_t count) {
  while (count > 0) {
    const uint64_t offset = size_ & (kPageSize - 1);
    if (offset == 0 && (size_ >> kPageBits) == pages_.size()) {
      if (!spare_.empty()) {
        pages_.push_back(std::move(spare_.back()));
        spare_.pop_back();
        // A spare is always a whole page, since release_below lets go of full pages only; even as
        // the first page it never has to grow.
        last_capacity_ = kPageSize;
      } else {
        // Left uninitialised: a page costs memory only as it is written.
        const uint64_t capacity = pages_.empty() ? kFirstPageSize : kPageSize;
        std::unique_ptr<uint8_t[]> page(new uint8_t[capacity]);
        pages_.push_back(std::move(page));
        last_capacity_ = capacity;
      }
    }
    // With 4000 bytes held in 4096 and 10000 to add, 14000 are needed: 8192 is too small, so 16384
    // is taken.
    if (offset + count > last_capacity_ && last_capacity_ < kPageSize) {
      // The first page, grown: doubled, or to what the bytes need.
      uint64_t capacity = 2 * last_capacity_;
      while (capacity < kPageSize && capacity < offset + count) capacity *= 2;
      if (capacity > kPageSize) capacity = kPageSize;
      std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
      std::memcpy(grown.get(), pages_.back().get(), offset);
      pages_.back() = std::move(grown);
      last_capacity_ = capacity;
    }
    // Cutting at the page's end is enough: a page still shorter than that already has room for
    // offset + count.
    const uint64_t piece = count < kPageSize - offset ? count : kPageSize - offset;
    std::memcpy(pages_[size_ >> kPageBits].get() + offset, bytes, piece);
    size_ += piece;
    bytes += piece;
    count -= piece;
  }
}

void PagedBytes::read(uint64_t at, uint64_t count, uint8_t* out) const {
  // Pages below kept_from() were moved out and are null.
  common::check(at >= kept_from() && at + count <= size_);
  while (count > 0) {
    const uint64_t offset = at & (kPageSize - 1);
    const uint64_t piece = count < kPageSize - offset ? count : kPageSize - offset;
    std::memcpy(out, pages_[at >> kPageBits].get() + offset, piece);
    at += piece;
    out += piece;
    count -= piece;
  }
}

std::vector<uint8_t> PagedBytes::to_vector() const {
  common::check(first_kept_ == 0);
  std::vector<uint8_t> bytes;
  bytes.reserve(size_);
  for_each_piece([&](const uint8_t* piece, uint64_t length) {
    bytes.insert(bytes.end(), piece, piece + length);
  });
  return bytes;
}

}  // namespace coding
