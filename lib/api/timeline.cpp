// timeline.cpp - the public API's Timeline: the recording's figures segment by segment.
#include "lib/api/record.h"
#include "stereo_ratio/stereo_ratio.h"

namespace stereo_ratio {
// Holds a recording's figures as lists, in one ChannelTimeline for each of lead and follow, beside
// the segments' length and first frames. Each setter replaces one list alone and compares no
// lengths, so whoever fills them must keep the lists in step.
inline namespace v4 {

struct ChannelTimeline::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  std::vector<int64_t> stream_bytes;
  std::vector<int32_t> coded_values;
  std::vector<double> bits_per_value;
  std::vector<double> rms_dbfs;
  std::vector<double> peak_dbfs;
  std::vector<int32_t> clipped;
  std::vector<double> residual_rms_dbfs;
  std::vector<double> prediction_gain_db;
};

SR_RECORD_LIFETIME(ChannelTimeline)
SR_HELD_FIELD(ChannelTimeline, std::vector<int64_t>, stream_bytes)
SR_HELD_FIELD(ChannelTimeline, std::vector<int32_t>, coded_values)
SR_HELD_FIELD(ChannelTimeline, std::vector<double>, bits_per_value)
SR_HELD_FIELD(ChannelTimeline, std::vector<double>, rms_dbfs)
SR_HELD_FIELD(ChannelTimeline, std::vector<double>, peak_dbfs)
SR_HELD_FIELD(ChannelTimeline, std::vector<int32_t>, clipped)
SR_HELD_FIELD(ChannelTimeline, std::vector<double>, residual_rms_dbfs)
SR_HELD_FIELD(ChannelTimeline, std::vector<double>, prediction_gain_db)

struct Timeline::Fields {
  SR_ABI_TEST_ADDED_FIELD;
  // Zero until set, so check it before dividing a frame number by it.
  int32_t segment_frames = 0;
  int32_t sample_rate = 0;
  std::vector<int32_t> first_frame;
  // mutable_lead().mutable_clipped().push_back(3) allocates the Timeline's fields, then lead's,
  // and appends in place; follow's lists stay empty.
  ChannelTimeline lead;
  ChannelTimeline follow;
};

SR_RECORD_LIFETIME(Timeline)
SR_VALUE_FIELD(Timeline, int32_t, segment_frames)
SR_VALUE_FIELD(Timeline, int32_t, sample_rate)
SR_HELD_FIELD(Timeline, std::vector<int32_t>, first_frame)
SR_HELD_FIELD(Timeline, ChannelTimeline, lead)
SR_HELD_FIELD(Timeline, ChannelTimeline, follow)

}  // namespace v4
}  // namespace stereo_ratio
