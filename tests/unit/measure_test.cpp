// measure_test.cpp - the passes through the public API: which value is out of range, and memory
// running out.
#include <gtest/gtest.h>

#include <vector>

#include "lib/coding/model.h"
#include "reference/reference.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"

namespace {

using testing_support::Frame;

std::vector<int16_t> interleave(const std::vector<Frame>& frames) {
  std::vector<int16_t> interleaved;
  for (const Frame& frame : frames) {
    interleaved.push_back(frame.follow);
    interleaved.push_back(frame.lead);
  }
  return interleaved;
}

// The first index from 1 on whose value the model cannot take; -1 for none.
int32_t first_out_of_range(const std::vector<int32_t>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!coding::fits_model(values[i])) return static_cast<int32_t>(i);
  }
  return -1;
}

// Short recordings leave the least-squares systems singular, solved from
// rounding noise, and the coefficients can be so large that values after
// prediction pass the coder's 2^23 - 1. Both channels here have such values;
// the first in index order (lead before follow at one index) is reported,
// whichever channel it is in.
TEST(OutOfRange, TheFirstValueInIndexOrderIsReported) {
  struct Case {
    int n;
    int amplitude;
    uint32_t seed;
    int loud_lead_at;  // a full-scale lead sample there; -1 for none
    int32_t lead_first, follow_first;
    const char* message;
  };
  const Case kCases[] = {
      // +-1 noise and one loud lead sample: follow at 33, lead only at 37.
      {38, 1, 269, 34, 37, 33, "follow channel value -118884352 at index 33 is out of range"},
      // Loud noise: both channels at the last index.
      {36, 32767, 1544, -1, 35, 35, "lead channel value 11583679 at index 35 is out of range"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    std::vector<Frame> frames = testing_support::noise_frames(c.n, c.amplitude, c.seed);
    if (c.loud_lead_at >= 0) frames[static_cast<std::size_t>(c.loud_lead_at)].lead = 32767;
    std::vector<int32_t> lead, follow;
    for (const Frame& frame : frames) {
      lead.push_back(frame.lead);
      follow.push_back(frame.follow);
    }
    predict::NormalEquations equations{};
    reference::run_prediction_stage(equations, lead.data(), follow.data(), c.n);
    ASSERT_EQ(first_out_of_range(lead), c.lead_first);
    ASSERT_EQ(first_out_of_range(follow), c.follow_first);

    const std::vector<int16_t> interleaved = interleave(frames);
    const stereo_ratio::Measurement m =
        stereo_ratio::measure_frames(interleaved.data(), frames.size());
    EXPECT_EQ(m.error.code, stereo_ratio::ErrorCode::kInvalidInput);
    EXPECT_EQ(m.error.message.rfind(c.message, 0), 0u) << m.error.message;
  }
}

}  // namespace
