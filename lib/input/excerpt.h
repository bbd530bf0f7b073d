// excerpt.h - an excerpt of a recording: the places Options::skip and Options::until read from
// their spellings and resolved against the recording, and a reader of its frames alone.
#pragma once

#include <cstdint>
#include <string>

#include "lib/input/recording.h"
#include "stereo_ratio/stereo_ratio.h"

namespace input {

// Reads a place as the tool spells it (see stereo_ratio::parse_place).
bool parse_place(const std::string& text, stereo_ratio::Place& place);

// A place's frame count at sample_rate: a time's rounded to the nearest
// frame, a half up; exact, however far past every recording's end (a time
// below 2^63 seconds at a rate below 2^31 gives fewer than 2^94 frames).
//   IN  place  value >= 0, seconds_scale >= 0; sample_rate > 0
__extension__ typedef __int128 Int128;
Int128 place_frames(const stereo_ratio::Place& place, int32_t sample_rate);

// The excerpt [begin, end) that skip and until give in a recording of
// `frames` frames, or why it does not fit (kInvalidInput) or the places
// themselves are wrong (kInvalidArgument).
struct Excerpt {
  int64_t begin = 0;
  int64_t end = 0;
};
Failure resolve_excerpt(const stereo_ratio::Place& skip, const stereo_ratio::Place& until,
                        int64_t frames, int32_t sample_rate, Excerpt& excerpt);

// Narrows a loaded recording to the excerpt the options give: its reader
// then reads only the excerpt's frames, from its frame 0 on, and its frame
// count is the excerpt's. Nothing changes for the whole recording.
//   IN  sample_rate  the rate times are taken at (the input's, or the default)
//   OUT first_frame  the recording's frame the excerpt begins at
Failure take_excerpt(const stereo_ratio::Options& options, int32_t sample_rate,
                     Recording& recording, int32_t& first_frame);

}  // namespace input
