// held_bytes.h - bytes held in memory in pieces that never move: standard input read from a pipe,
// a file given as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace input {

// Bytes appended piece by piece. Growing never copies what is held, so a
// stream costs its own size and no more (a vector that doubles needs up to
// three times as much while it copies).
class HeldBytes {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  HeldBytes() = default;
  // Moving leaves the source empty.
  HeldBytes(HeldBytes&& other) noexcept
      : pieces_(std::move(other.pieces_)), size_(std::exchange(other.size_, 0)) {}
  HeldBytes& operator=(HeldBytes&& other) noexcept {
    pieces_ = std::move(other.pieces_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  uint64_t size() const { return size_; }

  // Copies count bytes from offset.
  //   IN  offset, count  offset + count <= size()
  void copy(uint64_t offset, void* out, std::size_t count) const;

  // Room for appending: up to count bytes at the end of the last piece, a new
  // piece when that one is full; nullptr when no memory is left for one.
  //   OUT count  how many bytes may be written there (1 or more)
  uint8_t* room(std::size_t& count);
  // Takes the first count bytes written into the room as appended.
  void commit(std::size_t count) { size_ += count; }

  // Copies bytes in; false when memory ran out (what was held stays).
  bool append(const uint8_t* bytes, std::size_t count);

  // Lets every piece go.
  void clear();

 private:
  std::vector<std::unique_ptr<uint8_t[]>> pieces_;
  uint64_t size_ = 0;
};

}  // namespace input
