// wavpack_coder.h - a second reference coder: the measured frames coded by libwavpack in the
// process, lossless, in one of WavPack's modes.
//
// Read me first:
// - The frames go to libwavpack as the wavpack program reads the same samples
//   from a 16-bit stereo WAV file (a frame's first value, the follow channel,
//   as the left channel), with the mode's flag alone, so the blocks are byte
//   for byte those of `wavpack -MODE -r` on that file.
// - A WavPack file is all blocks. What counts is each block less the
//   sub-blocks that carry the original file's header, trailer and extension
//   (which restore a file, not its samples): the block header, the coded
//   audio, the encoder's settings and the block's checksum count.
// - The figures depend on libwavpack's version and build: a reference, not
//   part of the scheme's exactness.
// - No shared state: each coder owns its context, so coders may run in several
//   threads at once (one coder is used by one thread). Problems come back as
//   values, as FlacCoder's do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/peer/figures.h"

namespace peer {

namespace detail {
struct Access;  // the tests' way in (peer_internal.h)
}  // namespace detail

// WavPack's lossless modes, as the wavpack program's options name them.
enum class WavpackMode {
  kFast,      // -f
  kNormal,    // no option
  kHigh,      // -h
  kVeryHigh,  // -hh
};

// "f", "normal", "h", "hh": the figures' setting.
const char* wavpack_mode_name(WavpackMode mode);

struct WavpackSettings {
  WavpackMode mode = WavpackMode::kVeryHigh;
  int32_t sample_rate = 0;     // Hz, as the blocks say it: 1 and up
  int64_t frames = 0;          // n, the frames that will be given: 1 .. common::kMaxFrames
  int32_t segment_frames = 0;  // the timeline's segment length in frames; 0: no segments
  // Checked before each block: once set, the coder stops with
  // ErrorCode::kCancelled. May be null.
  const std::atomic<bool>* stop = nullptr;
};

// Codes a recording's frames as they arrive, block by block, in frame order,
// in bounded memory (a block of samples, libwavpack's buffers of one WavPack
// block, the list of blocks and the segments' figures). The figures' blocks
// are the WavPack blocks; setting is the mode's name.
class WavpackCoder {
 public:
  WavpackCoder();
  ~WavpackCoder();
  WavpackCoder(const WavpackCoder&) = delete;
  WavpackCoder& operator=(const WavpackCoder&) = delete;

  // Sets libwavpack up for settings. kInvalidArgument for a sample rate or
  // frame count out of range, kOutOfMemory when libwavpack cannot allocate.
  Failure start(const WavpackSettings& settings);
  // The next count frames as interleaved samples: follow then lead per frame.
  Failure add_frames(const int16_t* interleaved, int64_t count);
  // The next count frames as two arrays of 16-bit values held in 32 bits;
  // a value outside -32768 .. 32767 is kInvalidArgument.
  Failure add_channels(const int32_t* follow, const int32_t* lead, int64_t count);
  // Codes the last block and gives the figures. kInvalidArgument when the
  // frames given were not n.
  Failure finish(Figures& figures);

  struct State;

 private:
  friend struct detail::Access;
  std::unique_ptr<State> state_;
};

// The same in one call, for frames the caller holds.
//   IN  interleaved  settings.frames frames, follow then lead per frame
Failure code_with_wavpack(const int16_t* interleaved, const WavpackSettings& settings,
                          Figures& figures);
//   IN  follow, lead  settings.frames values each, in -32768 .. 32767
Failure code_with_wavpack(const int32_t* follow, const int32_t* lead,
                          const WavpackSettings& settings, Figures& figures);

}  // namespace peer
