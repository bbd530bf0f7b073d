// figures.h - what a reference coder gives: the bytes it coded the measured frames into, in all,
// block by block and shared among the timeline's segments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/input/recording.h"

namespace peer {

using input::Failure;

// One unit of the coder's stream as its library wrote it: a FLAC frame, a WavPack block.
struct CodedBlock {
  uint32_t bytes = 0;    // what counts of it (see each coder)
  uint32_t samples = 0;  // frames of the recording it codes
};

struct Figures {
  std::string library;  // "libFLAC", "libwavpack"
  std::string version;  // the library's own version string, e.g. "1.4.2"
  std::string vendor;   // how the library names itself in full (FLAC__VENDOR_STRING, ...)
  std::string setting;  // the level or mode it coded with, as given: "8", "hh"
  int64_t frames = 0;   // n
  uint64_t bytes = 0;   // the blocks' bytes in all
  // The blocks in stream order; their samples add up to n.
  std::vector<CodedBlock> blocks;
  // 8 bytes / 2n: bits per value over both channels; double(8 bytes) / double(2n), one rounding.
  double bits_per_value = 0.0;
  // bytes / 4n: the coded size over the raw size; double(bytes) / double(4n), one rounding.
  double ratio = 0.0;
  // Per timeline segment (see SegmentShares), when segments were asked for.
  std::vector<double> segment_bytes;
};

// Shares blocks' bytes among the timeline's segments: segment s covers frames
// s*segment_frames .. min(n, (s+1)*segment_frames) - 1, so there are
// ceil(n / segment_frames) of them, the last one possibly shorter.
//
// The arithmetic, so that anyone gets the same bits: block f, the blocks taken
// in stream order, codes samples m_f from sample a_f (the sum of the earlier
// blocks' m) in b_f bytes. For each segment s that holds k > 0 of its
// samples, its share is
//     share = double(b_f * k) / double(m_f)
// (b_f * k an exact integer, below 2^53, so the share is the exact quotient
// rounded once to the nearest double; a block within one segment gives it b_f
// exactly), and segment_bytes[s] += share, in double, block after block from
// 0.0. A segment's figure is therefore exact when its blocks lie wholly in it
// and within a rounding per share otherwise; the segments' figures add up to
// the bytes in all up to those roundings.
class SegmentShares {
 public:
  //   IN  n >= 1, segment_frames >= 0 (0: no segments, add_block does nothing)
  void start(int64_t n, int32_t segment_frames);
  // Adds the next block in stream order; its samples must lie within the n frames.
  void add_block(uint32_t bytes, uint32_t samples);
  // The figures: ceil(n / segment_frames) of them, or none.
  std::vector<double> take() { return std::move(segment_bytes_); }

 private:
  int64_t n_ = 0;
  int64_t next_sample_ = 0;
  int32_t segment_frames_ = 0;
  std::vector<double> segment_bytes_;
};

// The blocks as a coder's library writes them, gathered into Figures.
class BlockTally {
 public:
  static constexpr uint32_t kMaxBlockSamples = uint32_t{1} << 20;

  // For n frames, in blocks of about block_samples (to size the list once).
  //   IN  n >= 1, segment_frames >= 0, block_samples >= 1
  void start(int64_t n, int32_t segment_frames, int64_t block_samples);
  // Adds the next block. A block of no samples, of more than kMaxBlockSamples
  // or that would pass the n frames is refused (a library that wrote more
  // than it was given): false, nothing added.
  bool add(uint32_t bytes, uint32_t samples);
  int64_t samples() const { return samples_; }
  // Moves the blocks and shares into figures and works out the rates.
  void finish(Figures& figures);

 private:
  int64_t n_ = 0;
  int64_t samples_ = 0;
  uint64_t bytes_ = 0;
  std::vector<CodedBlock> blocks_;
  SegmentShares shares_;
};

Failure out_of_memory();

}  // namespace peer
