// same_figures.h - two measurements compared figure by figure, bit for bit, for the API's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "stereo_ratio/stereo_ratio.h"

namespace testing_support {

// Whether two doubles have the same bits (NaN equals NaN, -0 differs from 0).
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Expects both measured and every whole-file figure the same to the bit: frames, each
// channel's stream, ratio, verification, coded values, cut, defect, coefficients, CRC-32s and
// levels, and the model's counts. The input's description and the timeline are not compared.
inline void expect_same_figures(const stereo_ratio::Measurement& got,
                                const stereo_ratio::Measurement& want) {
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_TRUE(want.ok()) << want.error().message();
  EXPECT_EQ(got.result().frames(), want.result().frames());
  const stereo_ratio::ChannelResult* got_channels[] = {&got.result().lead(),
                                                       &got.result().follow()};
  const stereo_ratio::ChannelResult* want_channels[] = {&want.result().lead(),
                                                        &want.result().follow()};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "lead" : "follow");
    const stereo_ratio::ChannelResult& g = *got_channels[c];
    const stereo_ratio::ChannelResult& w = *want_channels[c];
    EXPECT_EQ(g.stream_bytes(), w.stream_bytes());
    EXPECT_TRUE(same_bits(g.ratio(), w.ratio()));
    EXPECT_EQ(g.verified(), w.verified());
    EXPECT_EQ(g.mismatch_index(), w.mismatch_index());
    EXPECT_EQ(g.coded_values(), w.coded_values());
    EXPECT_EQ(g.cut_index(), w.cut_index());
    EXPECT_EQ(g.defect(), w.defect());
    ASSERT_EQ(g.coefficients().size(), w.coefficients().size());
    EXPECT_EQ(std::memcmp(g.coefficients().data(), w.coefficients().data(),
                          g.coefficients().size() * sizeof(double)),
              0);
    EXPECT_EQ(g.residual_crc32(), w.residual_crc32());
    EXPECT_EQ(g.stream_crc32(), w.stream_crc32());
    EXPECT_TRUE(same_bits(g.peak_dbfs(), w.peak_dbfs()));
    EXPECT_TRUE(same_bits(g.rms_dbfs(), w.rms_dbfs()));
    EXPECT_EQ(g.clipped(), w.clipped());
  }
  for (std::size_t j = 0; j < want.result().model().size(); ++j) {
    EXPECT_EQ(got.result().model()[j].visits, want.result().model()[j].visits) << j;
    EXPECT_EQ(got.result().model()[j].stops, want.result().model()[j].stops) << j;
  }
}

}  // namespace testing_support
