// reference.h - a real coder beside the measurement: the same frames coded by libFLAC or
// libwavpack (lib/peer) on a thread of its own, started before the first pass and joined after
// the last, so that on a machine with a core to spare it adds nothing to the measurement's time.
//
// Read me first:
// - The coder reads the recording's frames itself, block by block, as the
//   reader gives them (a frame's first value first: the file's left channel),
//   and takes a fingerprint of them as a pass does, so that frames that
//   changed while it read them are found as in every pass.
// - Its figures depend on the coder library's version and build: a reference
//   beside the scheme, not part of its exactness. A build without the coders
//   (SR_REFERENCE_CODER off) has this interface too, and refuses every coder.
// - The coder is set up in the calling thread, so that a setting or a sample
//   rate it refuses stops the measurement before the first pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/common/failure.h"
#include "lib/input/recording.h"

namespace measure {

using common::Failure;

enum class ReferenceKind {
  kNone = 0,
  kFlac,
  kWavpack,
};

struct ReferenceRequest {
  ReferenceKind kind = ReferenceKind::kNone;
  // As the coder's program names it: FLAC's level "0" .. "8", WavPack's mode
  // "f", "normal", "h" or "hh"; "" for the default ("8", "hh").
  std::string setting;
  int32_t sample_rate = 0;  // the rate the coder's frames say, 1 Hz and up
};

// What the coder made of the frames.
struct ReferenceFigures {
  std::string coder;            // "flac", "wavpack"
  std::string setting;          // the level or mode it coded with: "8", "hh"
  std::string library;          // "libFLAC", "libwavpack"
  std::string version;          // the library's own version string
  std::string vendor;           // the library's name for itself in full
  uint64_t bytes = 0;           // the coded units' bytes (FLAC frames, WavPack blocks)
  int64_t blocks = 0;           // the coded units
  double bits_per_value = 0.0;  // 8 bytes / 2n, one rounding
  double ratio = 0.0;           // bytes / 4n, one rounding
  // With segments: each segment's share of the bytes (lib/peer/figures.h says how).
  std::vector<double> segment_bytes;
};

// Whether this build has the coders.
bool reference_available();

// One coder beside one measurement.
class ReferenceRun {
 public:
  ReferenceRun();
  // Stops the coder's thread, if it runs, and waits for it.
  ~ReferenceRun();
  ReferenceRun(const ReferenceRun&) = delete;
  ReferenceRun& operator=(const ReferenceRun&) = delete;

  // Sets the coder up for the recording's frames and starts its thread (or,
  // where no thread can be had, leaves the coding to finish). A setting the
  // coder does not have is kInvalidArgument; a recording it cannot code (a
  // sample rate FLAC's frames cannot say) kInvalidInput.
  //   IN  segment_frames  0, or the timeline's segment length
  Failure start(const input::Recording& recording, const ReferenceRequest& request,
                int32_t segment_frames);
  // The share of the frames coded so far, 0 to 1; from any thread.
  double done() const;
  // Waits for the coder and gives its figures, or what stopped it: a read
  // failure, a cancellation, the library's failure. fingerprint: what its
  // frames gave (0 when the reader's frames cannot change). While it waits,
  // waiting (when set) is called on this thread every tenth of a second.
  Failure finish(ReferenceFigures& figures, uint64_t& fingerprint,
                 const std::function<void()>& waiting = {});

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace measure
