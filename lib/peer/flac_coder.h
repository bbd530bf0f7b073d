// flac_coder.h - the reference coder: the measured frames coded by libFLAC in the process, to set
// the scheme's figures beside a real coder's, frame by frame and segment by segment.
//
// Read me first:
// - The frames go to libFLAC as the flac program reads the same samples from a
//   16-bit stereo WAV file: a frame's first value (the follow channel) is
//   FLAC's first (left) channel, its second (the lead channel) the right one.
//   The level's own settings are used (FLAC__stream_encoder_set_compression_level)
//   and nothing else but what flac sets from the file (its length, which
//   reaches only STREAMINFO), so the frames are byte for byte those of
//   `flac -LEVEL --no-padding` on that file (with --lax for a sample rate
//   outside FLAC's streamable subset, which flac refuses without it).
// - Only the FLAC frames count: not the "fLaC" marker, not STREAMINFO or any
//   other metadata block. The encoder's write callback counts the bytes as
//   each frame comes; nothing coded is kept.
// - The figures depend on libFLAC's version and build (its version string is
//   part of the result): a reference, not part of the scheme's exactness.
// - No shared state: each coder owns its encoder, so coders may run in several
//   threads at once, beside a measurement (one coder is used by one thread).
// - Problems come back as values (Failure); after one, every call returns it.
//   The coder never prints, throws or stops the program on its input.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/peer/figures.h"

namespace peer {

namespace detail {
struct Access;  // the tests' way in (peer_internal.h)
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

// Codes a recording's frames as they arrive, block by block, in frame order.
// Memory stays bounded whatever n: a block of samples, libFLAC's own buffers,
// the list of FLAC frames (8 bytes per 4096 frames at levels 3 and up) and
// the segments' figures. The figures' blocks are the FLAC frames, each
// counted whole (header, subframes, padding, CRC-16); setting is the level.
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
  Failure finish(Figures& figures);

  struct State;

 private:
  friend struct detail::Access;
  std::unique_ptr<State> state_;
};

// The same in one call, for frames the caller holds: an excerpt's frames when
// an excerpt is measured.
//   IN  interleaved  settings.frames frames, follow then lead per frame
Failure code_with_flac(const int16_t* interleaved, const FlacSettings& settings, Figures& figures);
//   IN  follow, lead  settings.frames values each, in -32768 .. 32767
Failure code_with_flac(const int32_t* follow, const int32_t* lead, const FlacSettings& settings,
                       Figures& figures);

}  // namespace peer
