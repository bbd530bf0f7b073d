// in_memory.h - recordings in the caller's memory, read in place: interleaved frames, two channel
// arrays, or samples of any type at any spacing, converted to 16 bits as they are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/input/recording.h"

namespace input {

// How samples are held in the caller's memory, as the public API's SampleType says.
enum class SampleType {
  kInt16,
  kInt32,
  kFloat32,
  kFloat64,
};

// Frame i's follow sample at byte address follow + i * follow_stride, its lead sample at lead +
// i * lead_stride; a stride may be negative, and the samples need not be aligned.
struct SampleView {
  const void* follow = nullptr;
  const void* lead = nullptr;
  std::ptrdiff_t follow_stride = 0;
  std::ptrdiff_t lead_stride = 0;
  SampleType type = SampleType::kInt16;
};

// Frames in the caller's memory, read in place: interleaved (follow, lead),
// or as two channel arrays. The memory must outlive the recording.
Failure load_frames(const int16_t* frames, std::size_t frame_count, Recording& recording);
Failure load_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                      Recording& recording);

// Samples in the caller's memory at any spacing and of any SampleType, read
// in place and converted to 16 bits as they are read (which the options must
// allow for any type but kInt16). The memory must outlive the recording.
Failure load_samples(const SampleView& samples, std::size_t frame_count,
                     const InputOptions& options, Recording& recording);

}  // namespace input
