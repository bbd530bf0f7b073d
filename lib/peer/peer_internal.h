// peer_internal.h - the reference coders' frames and blocks as their libraries write them, for
// the tests that compare them with the flac and wavpack programs'.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/peer/flac_coder.h"
#include "lib/peer/wavpack_coder.h"

namespace peer {
namespace detail {

// Called with each FLAC frame's or WavPack block's bytes, in stream order, as the library writes
// them (a WavPack block whole, with the sub-blocks that do not count).
using FrameSink = void (*)(void* context, const uint8_t* bytes, std::size_t size);

struct Access {
  // Before start: sink sees every frame or block from then on.
  static void set_frame_sink(FlacCoder& coder, FrameSink sink, void* context);
  static void set_frame_sink(WavpackCoder& coder, FrameSink sink, void* context);
};

}  // namespace detail
}  // namespace peer
