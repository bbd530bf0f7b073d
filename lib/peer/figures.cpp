// figures.cpp - a reference coder's bytes in all, block by block and shared among the segments.
#include "lib/peer/figures.h"

#include <algorithm>

#include "lib/common/check.h"

namespace peer {

void SegmentShares::start(int64_t n, int32_t segment_frames) {
  common::check(n >= 1 && segment_frames >= 0);
  n_ = n;
  next_sample_ = 0;
  segment_frames_ = segment_frames;
  segment_bytes_.assign(
      segment_frames == 0 ? 0 : static_cast<std::size_t>((n + segment_frames - 1) / segment_frames),
      0.0);
}

void SegmentShares::add_block(uint32_t bytes, uint32_t samples) {
  const int64_t begin = next_sample_;
  const int64_t end = begin + samples;
  common::check(end <= n_);
  next_sample_ = end;
  if (segment_frames_ == 0) return;
  for (int64_t first = begin; first < end;) {
    const int64_t segment = first / segment_frames_;
    const int64_t stop = std::min(end, (segment + 1) * segment_frames_);
    // bytes * k < 2^32 * 2^20 (BlockTally takes no longer blocks): exact in
    // uint64 and in double.
    const uint64_t weighted = uint64_t{bytes} * static_cast<uint64_t>(stop - first);
    segment_bytes_[static_cast<std::size_t>(segment)] +=
        static_cast<double>(weighted) / static_cast<double>(samples);
    first = stop;
  }
}

void BlockTally::start(int64_t n, int32_t segment_frames, int64_t block_samples) {
  common::check(n >= 1 && block_samples >= 1);
  n_ = n;
  blocks_.reserve(static_cast<std::size_t>((n + block_samples - 1) / block_samples));
  shares_.start(n, segment_frames);
}

bool BlockTally::add(uint32_t bytes, uint32_t samples) {
  // No coder writes blocks of more than 2^20 samples (FLAC 65535, WavPack
  // 131072): so bytes * k stays below 2^52 in SegmentShares.
  if (samples == 0 || samples > kMaxBlockSamples || samples > n_ - samples_) return false;
  blocks_.push_back(CodedBlock{bytes, samples});
  bytes_ += bytes;
  samples_ += samples;
  shares_.add_block(bytes, samples);
  return true;
}

void BlockTally::finish(Figures& figures) {
  figures.frames = n_;
  figures.bytes = bytes_;
  figures.blocks = std::move(blocks_);
  // 8 bytes, 2n and 4n are exact integers in double (bytes < 2^50).
  figures.bits_per_value = static_cast<double>(8 * bytes_) / static_cast<double>(2 * n_);
  figures.ratio = static_cast<double>(bytes_) / static_cast<double>(4 * n_);
  figures.segment_bytes = shares_.take();
}

Failure out_of_memory() { return {stereo_ratio::ErrorCode::kOutOfMemory, "out of memory", 0, {}}; }

}  // namespace peer
