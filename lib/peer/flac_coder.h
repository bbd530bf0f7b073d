// flac_coder.h - the reference coder: the measured frames coded by libFLAC in the process, to set
// the scheme's figures beside a real coder's, frame by frame and segment by segment.
//
// Read me first:
// - The frames go to libFLAC as the flac program reads the same samples from a
//   16-bit stereo WAV file: a frame's first value (the follow channel) is
//   FLAC's first (left) channel, its second (the lead channel) the right one.
//   The level's own settings are used (FLAC__stream_encoder_set_compression_level),
//   nothing else is set, so the frames are byte for byte those of
//   `flac -LEVEL --no-padding` on that file.
// - Only the FLAC frames count: not the "fLaC" marker, not STREAMINFO or any
//   other metadata block. The encoder's write callback counts the bytes as
//   each frame comes; nothing coded is kept.
// - The figures depend on libFLAC's version and build (its version string is
//   part of the result): a reference, not part of the scheme's exactness.
// - No shared state: each coder owns its encoder, so coders may run in several
//   threads at once, beside a measurement.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/input/recording.h"

namespace peer {

using input::Failure;

namespace detail {
struct Access;  // the tests' way in (flac_coder_internal.h)
}

inline constexpr int kDefaultFlacLevel = 8;
inline constexpr int kMinFlacLevel = 0;
inline constexpr int kMaxFlacLevel = 8;

struct FlacSettings {
  int level = kDefaultFlacLevel;  // FLAC's compression level, kMinFlacLevel .. kMaxFlacLevel
  int32_t sample_rate = 0;        // Hz, as the frame headers say it: 1 .. 1048575
  int64_t frames = 0;             // n, the frames that will be given: 1 .. common::kMaxFrames
  int32_t segment_frames = 0;     // the timeline's segment length in frames; 0: no segments
  // Checked before each block: once set, the coder stops with
  // ErrorCode::kCancelled. May be null.
  const std::atomic<bool>* stop = nullptr;
};

// One FLAC frame as the encoder wrote it.
struct FlacFrame {
  uint32_t bytes = 0;    // the whole frame: header, subframes, padding, CRC-16
  uint32_t samples = 0;  // frames of the recording it codes (FLAC's block size)
};

struct FlacFigures {
  std::string version;  // libFLAC's version string (FLAC__VERSION_STRING), e.g. "1.4.2"
  std::string vendor;   // its vendor string (FLAC__VENDOR_STRING)
  int level = 0;
  int64_t frames = 0;  // n
  uint64_t bytes = 0;  // every FLAC frame's bytes, nothing else
  // The FLAC frames in stream order; their samples add up to n.
  std::vector<FlacFrame> flac_frames;
  double bits_per_value = 0.0;  // 8 bytes / 2n: bits per value over both channels
  double ratio = 0.0;           // bytes / 4n: the coded size over the raw size
  // Per timeline segment (see SegmentShares), when segment_frames > 0.
  std::vector<double> segment_bytes;
};

// Shares FLAC frames' bytes among the timeline's segments: segment s covers
// frames s*segment_frames .. min(n, (s+1)*segment_frames) - 1, so there are
// ceil(n / segment_frames) of them, the last one possibly shorter.
//
// The arithmetic, so that anyone gets the same bits: frame f, the frames'
// in stream order, codes samples m_f from sample a_f (the sum of the earlier
// frames' m) in b_f bytes. For each segment s that holds k > 0 of its
// samples, its share is
//     share = double(b_f * k) / double(m_f)
// (b_f * k an exact integer, below 2^53, so the share is the exact quotient
// rounded once to the nearest double; a frame within one segment gives it b_f
// exactly), and segment_bytes[s] += share, in double, frame after frame from
// 0.0. A segment's figure is therefore exact when its frames lie wholly in it
// and within a rounding per share otherwise; the segments' figures add up to
// the bytes in all up to those roundings.
class SegmentShares {
 public:
  //   IN  n >= 1, segment_frames >= 0 (0: no segments, add_frame does nothing)
  void start(int64_t n, int32_t segment_frames);
  // Adds the next frame in stream order; its samples must lie within the n frames.
  void add_frame(uint32_t bytes, uint32_t samples);
  // The figures: ceil(n / segment_frames) of them, or none.
  std::vector<double> take() { return std::move(segment_bytes_); }

 private:
  int64_t n_ = 0;
  int64_t next_sample_ = 0;
  int32_t segment_frames_ = 0;
  std::vector<double> segment_bytes_;
};

// Codes a recording's frames as they arrive, block by block, in frame order.
// Memory stays bounded whatever n: a block of samples, libFLAC's own buffers,
// the list of FLAC frames (8 bytes per 4096 frames at levels 3 and up) and
// the segments' figures.
class FlacCoder {
 public:
  FlacCoder();
  ~FlacCoder();
  FlacCoder(const FlacCoder&) = delete;
  FlacCoder& operator=(const FlacCoder&) = delete;

  // Sets libFLAC up for settings. kInvalidArgument for a level, sample rate or
  // frame count out of range, kOutOfMemory when libFLAC cannot allocate.
  Failure start(const FlacSettings& settings);
  // The next count frames as interleaved samples: follow then lead per frame.
  Failure add_frames(const int16_t* interleaved, int64_t count);
  // The next count frames as two arrays of 16-bit values held in 32 bits;
  // a value outside -32768 .. 32767 is kInvalidArgument.
  Failure add_channels(const int32_t* follow, const int32_t* lead, int64_t count);
  // Codes the last frame and gives the figures. kInvalidArgument when the
  // frames given were not n.
  Failure finish(FlacFigures& figures);

  struct State;

 private:
  friend struct detail::Access;
  std::unique_ptr<State> state_;
};

// The same in one call, for frames the caller holds: an excerpt's frames when
// an excerpt is measured.
//   IN  interleaved  settings.frames frames, follow then lead per frame
Failure code_with_flac(const int16_t* interleaved, const FlacSettings& settings,
                       FlacFigures& figures);
//   IN  follow, lead  settings.frames values each, in -32768 .. 32767
Failure code_with_flac(const int32_t* follow, const int32_t* lead, const FlacSettings& settings,
                       FlacFigures& figures);

}  // namespace peer
