// figures.h - a figure that more than one output derives from a result: bits per value.
#pragma once

#include "stereo_ratio/stereo_ratio.h"

namespace app::output {

// The rungs the outputs show: every one, R0 .. R5.
inline constexpr int kRungsShown = stereo_ratio::kRungCount;

// Stream bits per value coded in full, 8 * stream_bytes / coded_values, one
// rounding: both operands are exact doubles (far below 2^53), so the quotient
// is rounded once, as the ratio is.
//   IN  channel  coded_values > 0
inline double bits_per_value(const stereo_ratio::ChannelResult& channel) {
  return static_cast<double>(channel.stream_bytes() * 8) /
         static_cast<double>(channel.coded_values());
}

}  // namespace app::output
