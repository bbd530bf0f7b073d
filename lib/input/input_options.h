// input_options.h - how a recording is to be read: the layout, the channels, the conversion to
// 16 bits, the excerpt and the stop flag, in the input room's own terms (the public API's Options
// say what each means; the API hands them over).
#pragma once

#include <atomic>
#include <cstdint>

#include "lib/common/frame.h"

namespace input {

// How the bytes of a file are taken: an audio file decoded and anything else read in the raw
// layout (kAuto), or always the raw layout (kRaw).
enum class InputKind {
  kAuto,
  kRaw,
};

// A place in a recording: value frames, or value / seconds_scale seconds when seconds_scale is
// above 0, counted from the start, from the end, or (until only) from the place skip gives.
struct Place {
  enum class From {
    kStart,
    kEnd,
    kSkip,
  };
  From from = From::kStart;
  int64_t value = 0;
  int64_t seconds_scale = 0;
};

struct InputOptions {
  InputKind input = InputKind::kAuto;
  // The channels to measure, counted from 0; -1 for both: the first as follow, the second as lead.
  int follow_channel = -1;
  int lead_channel = -1;
  bool swap_channels = false;  // exchanges follow and lead after they were picked
  bool convert_to_16_bit = false;
  int64_t raw_header_bytes = common::kHeaderSkip;
  // Read before every block and while waiting for input; once it holds true, reading ends with
  // common::cancelled().
  const std::atomic<bool>* stop = nullptr;
  // The excerpt measured: from skip up to (not including) until.
  Place skip;
  Place until{Place::From::kEnd, 0, 0};
};

}  // namespace input
