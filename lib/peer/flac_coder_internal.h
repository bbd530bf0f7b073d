// flac_coder_internal.h - the reference coder's frames as libFLAC writes them, for the tests that
// compare them with the flac program's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/peer/flac_coder.h"

namespace peer {
namespace detail {

// Called with each FLAC frame's bytes, in stream order, as the encoder writes them.
using FrameSink = void (*)(void* context, const uint8_t* bytes, std::size_t size);

struct Access {
  // Before FlacCoder::start: sink sees every frame from then on.
  static void set_frame_sink(FlacCoder& coder, FrameSink sink, void* context);
};

}  // namespace detail
}  // namespace peer
