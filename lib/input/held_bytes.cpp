// held_bytes.cpp - bytes held in memory in pieces that never move: standard input read from a
// pipe, a file given as bytes.
#include "lib/input/held_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/common/check.h"

namespace input {

void HeldBytes::copy(uint64_t offset, void* out, std::size_t count) const {
  common::check(offset <= size_ && count <= size_ - offset);
  auto* to = static_cast<uint8_t*>(out);
  while (count > 0) {
    const auto piece = static_cast<std::size_t>(offset / kPieceBytes);
    const auto within = static_cast<std::size_t>(offset % kPieceBytes);
    const std::size_t n = std::min(count, kPieceBytes - within);
    std::memcpy(to, pieces_[piece].get() + within, n);
    to += n;
    offset += n;
    count -= n;
  }
}

uint8_t* HeldBytes::room(std::size_t& count) {
  const auto within = static_cast<std::size_t>(size_ % kPieceBytes);
  if (within == 0 && size_ / kPieceBytes == pieces_.size()) {
    // Not value-initialised: pages are touched only as bytes arrive.
    uint8_t* piece = new (std::nothrow) uint8_t[kPieceBytes];
    if (piece == nullptr) return nullptr;
    pieces_.emplace_back(piece);
  }
  count = kPieceBytes - within;
  return pieces_.back().get() + within;
}

bool HeldBytes::append(const uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    std::size_t free = 0;
    uint8_t* to = room(free);
    if (to == nullptr) return false;
    const std::size_t n = std::min(count, free);
    std::memcpy(to, bytes, n);
    commit(n);
    bytes += n;
    count -= n;
  }
  return true;
}

void HeldBytes::clear() {
  pieces_.clear();
  pieces_.shrink_to_fit();
  size_ = 0;
}

}  // namespace input
