// byte_store.h - a byte stream that grows by pages and lets go of the bytes already read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace coding {

// A byte stream that grows by pages: growing copies nothing but the first
// page, which starts at kFirstPageSize and doubles until it is whole (so that
// a short stream costs little), and a long stream costs its own size and no
// more. Pages whose bytes are no longer needed can be let go (release_below);
// they are kept for the pages still to come, so that memory the process has
// already touched is written again instead of new memory. Pages of 64 KiB:
// a stream holds little more than the bytes still to be read behind it (a
// coder holds a few pages per channel, where pages of 1 MiB cost 2-4 MB).
class PagedBytes {
 public:
  static constexpr int kPageBits = 16;
  static constexpr uint64_t kPageSize = uint64_t{1} << kPageBits;
  static constexpr uint64_t kFirstPageSize = 4096;

  uint64_t size() const { return size_; }
  // Where the bytes still held begin: 0 until pages were let go.
  uint64_t kept_from() const { return first_kept_ << kPageBits; }
  void clear() {
    release_below(size_, [](const uint8_t*, uint64_t) {});
    pages_.clear();
    size_ = 0;
    first_kept_ = 0;
    last_capacity_ = 0;
  }
  void append(const uint8_t* bytes, uint64_t count);
  // Copies bytes [at, at + count), which must lie within [kept_from(), size()).
  void read(uint64_t at, uint64_t count, uint8_t* out) const;
  uint8_t& operator[](uint64_t at) { return pages_[at >> kPageBits][at & (kPageSize - 1)]; }
  // Calls f(pointer, length) for the bytes still held, in order.
  template <typename F>
  void for_each_piece(F&& f) const {
    for (uint64_t at = kept_from(); at < size_; at += kPageSize) {
      f(pages_[at >> kPageBits].get(), size_ - at < kPageSize ? size_ - at : kPageSize);
    }
  }
  // Lets go of the whole pages below offset, after f(pointer, length) has
  // seen each of them, in order. Their bytes may not be read again.
  template <typename F>
  void release_below(uint64_t offset, F&& f) {
    const uint64_t end = (offset < size_ ? offset : size_) >> kPageBits;
    for (; first_kept_ < end; ++first_kept_) {
      f(pages_[first_kept_].get(), kPageSize);
      spare_.push_back(std::move(pages_[first_kept_]));
    }
  }
  // The whole stream; no page may have been let go.
  std::vector<uint8_t> to_vector() const;

 private:
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;  // pages let go, for reuse
  uint64_t size_ = 0;
  uint64_t first_kept_ = 0;     // pages before this one were let go
  uint64_t last_capacity_ = 0;  // bytes the last page holds: kPageSize, less while it is the first
};

}  // namespace coding
