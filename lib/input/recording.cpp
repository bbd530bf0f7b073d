// recording.cpp - a recording ready to be measured, and where its frames are read from, pass after
// pass.
#include "lib/input/recording.h"

#include <cmath>
#include <string>
#include <utility>

#include "lib/common/count_text.h"
#include "lib/common/frame.h"

namespace input {

Failure non_finite_sample(const char* holds, double value, int64_t frame, int channel) {
  // As numpy prints them.
  const char* spelt = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  return common::invalid_input(
      std::string(holds) + " " + spelt + " at frame " + std::to_string(frame) + ", channel " +
      common::channel_word(channel) +
      ": NaN and infinities are no samples, so {convert} does not take them "
      "(finite values beyond full scale, +-1.0, are clipped)");
}

Failure changed_while_measured(const FrameReader& reader) {
  return common::cannot_read(reader.in_callers_memory()
                                 ? "the samples changed while they were being measured"
                                 : "the file changed while it was being measured");
}

Failure read_frames(const Recording& recording, int64_t first, int64_t count, int16_t* frames) {
  const Failure failure = recording.reader->read(first, count, frames);
  if (recording.swapped) swap_channels(frames, count);
  return failure;
}

void swap_channels(int16_t* frames, int64_t count) {
  for (int64_t k = 0; k < count; ++k) std::swap(frames[2 * k], frames[2 * k + 1]);
}

Failure pick_channels(const InputOptions& options, Recording& recording) {
  if (recording.channels_picked) return {};
  bool swapped = options.swap_channels;
  if (options.follow_channel >= 0 || options.lead_channel >= 0) {
    const int follow = options.follow_channel;
    const int lead = options.lead_channel;
    if (!((follow == 0 && lead == 1) || (follow == 1 && lead == 0))) {
      return common::invalid_argument(
          "channels " + common::channel_word(follow) + "," + common::channel_word(lead) +
          " asked for, but the recording has 2: give " + common::channel_word(0) + "," +
          common::channel_word(1) + " or " + common::channel_word(1) + "," +
          common::channel_word(0));
    }
    swapped = swapped != (follow == 1);
  }
  recording.swapped = swapped;
  recording.info.follow_channel = swapped ? 1 : 0;
  recording.info.lead_channel = swapped ? 0 : 1;
  return {};
}

Failure check_frame_count(int64_t frames, Recording& recording) {
  if (frames < common::kMinFrames) {
    return common::invalid_input("too short: " + common::count_text(frames, "frame") +
                                 "; a recording needs at least 2");
  }
  if (frames > common::kMaxFrames) {
    return common::invalid_input("too long: " + std::to_string(frames) +
                                 " frames, more than 2147483647, the most this tool can count");
  }
  recording.frames = static_cast<int32_t>(frames);
  return {};
}

Failure read_channels(const Recording& recording, std::vector<int32_t>& lead,
                      std::vector<int32_t>& follow) {
  const auto n = static_cast<std::size_t>(recording.frames);
  lead.assign(n, 0);
  follow.assign(n, 0);
  std::vector<int16_t> frames(n * 2);
  const Failure failure = read_frames(recording, 0, recording.frames, frames.data());
  if (failure.failed()) return failure;
  for (std::size_t i = 0; i < n; ++i) {
    follow[i] = frames[2 * i];
    lead[i] = frames[2 * i + 1];
  }
  return {};
}

}  // namespace input
