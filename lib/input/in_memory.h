// in_memory.h - recordings in the caller's memory, read in place: interleaved frames, two channel
// arrays, or samples of any type at any spacing, converted to 16 bits as they are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/input/recording.h"
#include "stereo_ratio/stereo_ratio.h"

namespace input {

// Frames in the caller's memory, read in place: interleaved (follow, lead),
// or as two channel arrays. The memory must outlive the recording.
Failure load_frames(const int16_t* frames, std::size_t frame_count, Recording& recording);
Failure load_channels(const int16_t* follow, const int16_t* lead, std::size_t frame_count,
                      Recording& recording);

// Samples in the caller's memory at any spacing and of any SampleType, read
// in place and converted to 16 bits as they are read (which the options must
// allow for any type but kInt16). The memory must outlive the recording.
Failure load_samples(const stereo_ratio::SampleView& samples, std::size_t frame_count,
                     const stereo_ratio::Options& options, Recording& recording);

}  // namespace input
