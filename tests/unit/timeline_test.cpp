// timeline_test.cpp - the timeline: each segment's bytes, levels and counts against a
// straightforward computation, their exact sum, and the whole-file figures left as they were.
#include "lib/measure/timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lib/common/ieee_log.h"
#include "reference/reference.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/same_figures.h"

namespace {

using stereo_ratio::ChannelTimeline;
using stereo_ratio::Measurement;
using stereo_ratio::Options;
using testing_support::Frame;

const std::string kVectors = VECTORS_DIR;

__extension__ typedef unsigned __int128 Wide;

// Frames of a file in the raw layout.
std::vector<Frame> frames_of(const std::string& path) {
  return testing_support::recording_frames(testing_support::read_file(path));
}

Measurement measure(const std::vector<Frame>& frames, Options options) {
  const std::vector<int16_t> samples = testing_support::interleaved(frames);
  return stereo_ratio::measure_frames(samples.data(), frames.size(), options);
}

Options with_timeline(int32_t segment_frames) {
  Options options;
  options.set_timeline(true);
  options.set_segment_frames(segment_frames);
  options.set_checksums(true);
  return options;
}

// The same double, NaN and infinities included.
::testing::AssertionResult same_bits(double got, double want) {
  if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << got << " != " << want;
}

// One channel's timeline the straightforward way, from the reference stages:
// a segment's bytes are the body bytes of coding the values up to its end
// less those up to its start (a prefix of the values codes to a prefix of the
// renormalisation steps), its sums taken over its frames in full.
ChannelTimeline reference_timeline(const std::vector<int32_t>& samples,
                                   const std::vector<int32_t>& values,
                                   const coding::PositionModel& model, int32_t coded_end,
                                   int32_t segment_frames) {
  const auto n = static_cast<int32_t>(samples.size());
  const auto body_bytes = [&](int32_t prefix) -> uint64_t {
    if (prefix < 2) return 0;
    std::vector<uint8_t> stream;
    reference::encode_channel(model, values.data(), prefix, stream);
    return stream.size() - 7;
  };
  const int32_t last = coded_end < n ? coded_end + 1 : n;  // a cut channel keeps its cut frame
  ChannelTimeline want;
  uint64_t bytes_before = 0;
  for (int32_t begin = 0; begin < last;) {
    const auto end = static_cast<int32_t>(std::min<int64_t>(int64_t{begin} + segment_frames, last));
    const uint64_t bytes = body_bytes(end);
    int32_t coded = 0, peak = 0, clipped = 0;
    uint64_t sample_squares = 0;
    Wide value_squares = 0;
    for (int32_t i = begin; i < end; ++i) {
      coded += i >= 1 && i < coded_end ? 1 : 0;
      const int64_t s = samples[static_cast<std::size_t>(i)];
      const int64_t v = values[static_cast<std::size_t>(i)];
      sample_squares += static_cast<uint64_t>(s * s);
      value_squares += static_cast<Wide>(v * v);
      peak = std::max<int32_t>(peak, static_cast<int32_t>(std::abs(s)));
      clipped += s == 32767 || s == -32768 ? 1 : 0;
    }
    const double rms = measure::level_dbfs(static_cast<double>(sample_squares), end - begin);
    const double residual = measure::level_dbfs(static_cast<double>(value_squares), end - begin);
    want.mutable_stream_bytes().push_back(static_cast<int64_t>(bytes - bytes_before));
    want.mutable_coded_values().push_back(coded);
    want.mutable_bits_per_value().push_back(
        coded > 0 ? static_cast<double>((bytes - bytes_before) * 8) / static_cast<double>(coded)
                  : std::numeric_limits<double>::quiet_NaN());
    want.mutable_rms_dbfs().push_back(rms);
    want.mutable_peak_dbfs().push_back(measure::level_dbfs(static_cast<double>(peak) * peak, 1));
    want.mutable_clipped().push_back(clipped);
    want.mutable_residual_rms_dbfs().push_back(residual);
    want.mutable_prediction_gain_db().push_back(rms - residual);
    bytes_before = bytes;
    begin = end;
  }
  return want;
}

void expect_same_timeline(const ChannelTimeline& got, const ChannelTimeline& want) {
  ASSERT_EQ(got.stream_bytes().size(), want.stream_bytes().size());
  for (std::size_t i = 0; i < want.stream_bytes().size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "segment " << i);
    EXPECT_EQ(got.stream_bytes()[i], want.stream_bytes()[i]);
    EXPECT_EQ(got.coded_values()[i], want.coded_values()[i]);
    EXPECT_EQ(got.clipped()[i], want.clipped()[i]);
    EXPECT_TRUE(same_bits(got.bits_per_value()[i], want.bits_per_value()[i]));
    EXPECT_TRUE(same_bits(got.rms_dbfs()[i], want.rms_dbfs()[i]));
    EXPECT_TRUE(same_bits(got.peak_dbfs()[i], want.peak_dbfs()[i]));
    EXPECT_TRUE(same_bits(got.residual_rms_dbfs()[i], want.residual_rms_dbfs()[i]));
    EXPECT_TRUE(same_bits(got.prediction_gain_db()[i], want.prediction_gain_db()[i]));
  }
}

// Quiet noise with one loud lead sample at index 5, among the values coded
// but not counted: the lead channel's coding is cut there.
std::vector<Frame> loud_start() {
  std::vector<Frame> frames = testing_support::noise_frames(100, 2, 11);
  frames[5].lead = 30000;
  return frames;
}

// Segments against the straightforward computation: lengths that divide the
// recording and do not, a segment boundary on a coding block boundary (8192
// frames) and beside it, one frame per segment, one segment longer than the
// recording, digital silence, clipping, and a cut channel.
TEST(Timeline, SegmentsMatchTheStraightforwardComputation) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    int32_t segment_frames;
    int32_t lead_cut_index;
  };
  const std::vector<Frame> sine = frames_of(kVectors + "/n20000_sine_correlated.raw");
  const Case kCases[] = {
      {"sine, 8192: segments on block boundaries", sine, 8192, 0},
      {"sine, 8191", sine, 8191, 0},
      {"sine, 8193", sine, 8193, 0},
      {"sine, 7000: 20000 is not a multiple", sine, 7000, 0},
      {"sine, longer than the recording", sine, 1 << 30, 0},
      {"one frame per segment", frames_of(kVectors + "/n0260_sine_status.raw"), 1, 0},
      {"silence", frames_of(kVectors + "/n1000_silence_both.raw"), 300, 0},
      {"follow silent", frames_of(kVectors + "/n1000_follow_silent.raw"), 64, 0},
      {"clipped square", frames_of(kVectors + "/n8000_square_clipped.raw"), 3000, 0},
      {"two frames", frames_of(kVectors + "/n0002_tiny_noise.raw"), 1, 0},
      {"cut, 1", loud_start(), 1, 5},
      {"cut, 3", loud_start(), 3, 5},
      {"cut, 5: the cut frame opens a segment", loud_start(), 5, 5},
      {"cut, 6: the cut frame ends a segment", loud_start(), 6, 5},
      {"cut, 100", loud_start(), 100, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Measurement m = measure(c.frames, with_timeline(c.segment_frames));
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m.result().lead().cut_index(), c.lead_cut_index);
    const stereo_ratio::Timeline& timeline = m.result().timeline();
    const auto n = static_cast<int32_t>(c.frames.size());
    EXPECT_EQ(timeline.segment_frames(), c.segment_frames);
    EXPECT_EQ(timeline.sample_rate(), 44100);
    ASSERT_EQ(timeline.first_frame().size(),
              static_cast<std::size_t>((int64_t{n} + c.segment_frames - 1) / c.segment_frames));
    for (std::size_t i = 0; i < timeline.first_frame().size(); ++i) {
      EXPECT_EQ(timeline.first_frame()[i], static_cast<int64_t>(i) * c.segment_frames);
    }

    std::vector<int32_t> lead, follow;
    for (const Frame& frame : c.frames) {
      lead.push_back(frame.lead);
      follow.push_back(frame.follow);
    }
    reference::MeasureResult want;
    reference::measure(lead, follow, want);
    ASSERT_TRUE(want.fits);
    const std::vector<int32_t>* samples[2] = {&lead, &follow};
    const std::vector<int32_t>* values[2] = {&want.lead, &want.follow};
    const ChannelTimeline* got[2] = {&timeline.lead(), &timeline.follow()};
    const stereo_ratio::ChannelResult* channels[2] = {&m.result().lead(), &m.result().follow()};
    for (int ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(ch == 0 ? "lead" : "follow");
      expect_same_timeline(*got[ch],
                           reference_timeline(*samples[ch], *values[ch], want.model,
                                              want.channels[ch].coded_end, c.segment_frames));
      // The segments account for the whole stream and every value coded in full.
      uint64_t bytes = 7;
      int64_t coded = 0;
      for (const int64_t b : got[ch]->stream_bytes()) bytes += static_cast<uint64_t>(b);
      for (const int32_t v : got[ch]->coded_values()) coded += v;
      EXPECT_EQ(bytes, channels[ch]->stream_bytes());
      EXPECT_EQ(coded, channels[ch]->coded_values());

      // The whole-file levels cover every frame, a cut channel's too, and are the aggregates of
      // the segments wherever the segments cover every frame: the peak their largest, the
      // clipped samples their sum, the RMS (from the same exact sum) that of one segment.
      uint64_t squares = 0;
      int32_t peak = 0, clipped = 0;
      for (const int32_t sample : *samples[ch]) {
        squares += static_cast<uint64_t>(int64_t{sample} * sample);
        peak = std::max(peak, std::abs(sample));
        clipped += sample == 32767 || sample == -32768 ? 1 : 0;
      }
      EXPECT_TRUE(same_bits(channels[ch]->rms_dbfs(), measure::level_dbfs(double(squares), n)));
      EXPECT_TRUE(
          same_bits(channels[ch]->peak_dbfs(), measure::level_dbfs(double(peak) * peak, 1)));
      EXPECT_EQ(channels[ch]->clipped(), clipped);
      if (channels[ch]->cut_index() == 0) {
        int32_t segment_clipped = 0;
        for (const int32_t count : got[ch]->clipped()) segment_clipped += count;
        EXPECT_EQ(segment_clipped, channels[ch]->clipped());
        EXPECT_TRUE(
            same_bits(*std::max_element(got[ch]->peak_dbfs().begin(), got[ch]->peak_dbfs().end()),
                      channels[ch]->peak_dbfs()));
        if (got[ch]->rms_dbfs().size() == 1) {
          EXPECT_TRUE(same_bits(got[ch]->rms_dbfs()[0], channels[ch]->rms_dbfs()));
        }
      }
    }
  }
}

// On every reference recording, with the default segment (one second, the
// whole recording for all but the longest) and with short ones: the segments'
// bytes plus the 7 closing bytes are the stream, and every whole-file figure,
// the streams' CRC-32s included, is what the run without a timeline gives.
TEST(Timeline, SegmentBytesAddUpToTheStreamAndChangeNoFigureOnEveryReferenceRecording) {
  const std::vector<testing_support::ReferenceRecording> vectors =
      testing_support::read_manifest(kVectors);
  ASSERT_GE(vectors.size(), 26u);
  for (const testing_support::ReferenceRecording& vector : vectors) {
    SCOPED_TRACE(vector.name);
    const std::string path = kVectors + "/" + vector.name + ".raw";
    Options plain;
    plain.set_checksums(true);
    const Measurement without = stereo_ratio::measure_file(path, plain);
    EXPECT_EQ(without.result().timeline().segment_frames(), 0);
    EXPECT_TRUE(without.result().timeline().lead().stream_bytes().empty());
    for (const int32_t segment_frames : {0, 1, 1000}) {
      SCOPED_TRACE(segment_frames);
      const Measurement with = stereo_ratio::measure_file(path, with_timeline(segment_frames));
      testing_support::expect_same_figures(with, without);
      const stereo_ratio::Timeline& timeline = with.result().timeline();
      EXPECT_EQ(timeline.segment_frames(), segment_frames != 0 ? segment_frames : 44100);
      const ChannelTimeline* channels[2] = {&timeline.lead(), &timeline.follow()};
      const stereo_ratio::ChannelResult* results[2] = {&with.result().lead(),
                                                       &with.result().follow()};
      for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(channels[c]->stream_bytes().size(), timeline.first_frame().size());
        uint64_t bytes = 7;
        for (const int64_t b : channels[c]->stream_bytes()) bytes += static_cast<uint64_t>(b);
        EXPECT_EQ(bytes, results[c]->stream_bytes()) << c;
      }
    }
  }
}

// Each channel is coded on a thread of its own from 32768 frames on, or from
// six threads on spread over them in blocks that straddle the segments, and
// its timeline with it: the segments are the same for every thread count.
TEST(Timeline, EveryThreadCountGivesTheSameTimeline) {
  const std::vector<Frame> frames = testing_support::noise_frames(200000, 3000, 9);
  Options one = with_timeline(10007);
  one.set_threads(1);
  const Measurement want = measure(frames, one);
  ASSERT_TRUE(want.ok());
  // The channels differ, so a timeline given to the other channel shows.
  ASSERT_NE(want.result().timeline().lead().stream_bytes(),
            want.result().timeline().follow().stream_bytes());
  for (const int threads : {2, 3, 8, 15}) {
    SCOPED_TRACE(threads);
    Options options = one;
    options.set_threads(threads);
    const Measurement got = measure(frames, options);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.result().timeline().first_frame(), want.result().timeline().first_frame());
    expect_same_timeline(got.result().timeline().lead(), want.result().timeline().lead());
    expect_same_timeline(got.result().timeline().follow(), want.result().timeline().follow());
  }
}

// The segment length follows the input's sample rate unless one is given.
TEST(Timeline, DefaultSegmentIsOneSecondAtTheInputsRate) {
  const std::vector<Frame> frames = testing_support::noise_frames(50000, 3000, 3);
  const testing_support::TempDir dir;
  const std::string wav = dir.file("take.wav");
  testing_support::write_file(wav, testing_support::wav_bytes(frames, 8000));
  struct Case {
    const char* what;
    Measurement measurement;
    int32_t segment_frames, sample_rate;
    std::size_t segments;
  };
  Options given_rate = with_timeline(0);
  given_rate.set_default_sample_rate(16000);
  Options given_segment = with_timeline(20000);
  given_segment.set_default_sample_rate(16000);
  const Case kCases[] = {
      {"memory: 44100", measure(frames, with_timeline(0)), 44100, 44100, 2},
      {"memory at a given rate", measure(frames, given_rate), 16000, 16000, 4},
      {"a given segment", measure(frames, given_segment), 20000, 16000, 3},
      {"a WAV file at 8 kHz", stereo_ratio::measure_file(wav, given_rate), 8000, 8000, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.measurement.ok()) << c.measurement.error().message();
    const stereo_ratio::Timeline& timeline = c.measurement.result().timeline();
    EXPECT_EQ(timeline.segment_frames(), c.segment_frames);
    EXPECT_EQ(timeline.sample_rate(), c.sample_rate);
    EXPECT_EQ(timeline.first_frame().size(), c.segments);
    EXPECT_EQ(timeline.follow().rms_dbfs().size(), c.segments);
  }
}

// The sums of squares pass 2^64 on long loud residuals; the conversion rounds
// once, to nearest, ties to even.
TEST(Timeline, WideSumsRoundOnceToTheNearestDouble) {
  struct Case {
    uint64_t low, high;
    double want;
  };
  constexpr uint64_t kAll = ~uint64_t{0};
  const Case kCases[] = {
      {0, 0, 0.0},
      {kAll, 0, 0x1p64},               // 2^64 - 1 rounds up
      {0, 1, 0x1p64},                  //
      {uint64_t{1} << 11, 1, 0x1p64},  // a tie between 2^64 and 2^64 + 2^12: to even
      {(uint64_t{1} << 11) + 1, 1, 0x1.0000000000001p64},  // just past the tie: up
      {uint64_t{3} << 11, 1, 0x1.0000000000002p64},        // a tie: to even, up
      {kAll, kAll, 0x1p128},                               // every bit set
      {1, uint64_t{1} << 63, 0x1p127},                     // a low bit far below: down
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.high << ":" << c.low);
    measure::WideSum sum;
    sum.low = c.low;
    sum.high = c.high;
    EXPECT_TRUE(same_bits(sum.to_double(), c.want));
    const Wide wide = (static_cast<Wide>(c.high) << 64) | c.low;
    EXPECT_TRUE(same_bits(sum.to_double(), static_cast<double>(wide)));
  }
  measure::WideSum carried;
  carried.add(kAll);
  carried.add(2);
  EXPECT_EQ(carried.high, 1u);
  EXPECT_EQ(carried.low, 1u);
}

// Decibels from IEEE operations alone: the same bits everywhere, within a
// few units in the last place of the true value, and exact where it can be.
TEST(Timeline, DecibelsAreExactWhereTheyCanBeAndCloseEverywhere) {
  struct Case {
    double x, want;
  };
  const Case kCases[] = {
      {1.0, 0.0},                                       // full scale: exactly 0 dBFS
      {0.0, -std::numeric_limits<double>::infinity()},  // silence
      {2.0, 0x1.8151824c7587fp+1},                      // 3.0103 dB
      {0.5, -0x1.8151824c7587fp+1},                     //
      {0x1p-30, -0x1.693c6a27ae2f7p+6},                 // one unit of 32768: -90.309 dBFS
      {0.1, -0x1.4p+3},                                 // -10 dB
      // Where another order of the series' terms gives another last bit.
      {0x1.818aeb80ecf69p-1, -0x1.3b62bb0ecb51ap+0},
      {0x1.2eb228dc9838dp+0, 0x1.7490aba68e514p-1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hexfloat << c.x);
    EXPECT_TRUE(same_bits(common::decibels(c.x), c.want));
  }
  for (double x = 0x1p-62; x < 0x1p64; x *= 1.0009765625 * 1.37) {
    SCOPED_TRACE(::testing::Message() << std::hexfloat << x);
    const double want = 10.0 * std::log10(x);
    EXPECT_LE(std::abs(common::decibels(x) - want), 8e-16 * std::max(1.0, std::abs(want)));
  }
  EXPECT_TRUE(std::isnan(measure::level_dbfs(0.0, 0)));
  EXPECT_TRUE(same_bits(measure::level_dbfs(0x1p30 * 3, 3), 0.0));  // a full-scale square
}

// The ladder's costs take log2 from the same IEEE-only reduction: exact on
// powers of two, and close to the true value everywhere.
TEST(Timeline, BinaryLogarithmIsExactOnPowersOfTwoAndCloseEverywhere) {
  struct Case {
    double x, want;
  };
  const Case kCases[] = {
      {1.0, 0.0},
      {0.0, -std::numeric_limits<double>::infinity()},
      {0x1p-30, -30.0},
      {0x1p+40, 40.0},
      {3.0, 0x1.95c01a39fbd69p+0},  // one unit above the nearest: a fixed, not a library, value
      {0.1, -0x1.a934f0979a371p+1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hexfloat << c.x);
    EXPECT_TRUE(same_bits(common::log2_of(c.x), c.want));
  }
  for (double x = 0x1p-62; x < 0x1p64; x *= 1.0009765625 * 1.37) {
    SCOPED_TRACE(::testing::Message() << std::hexfloat << x);
    const double want = std::log2(x);
    EXPECT_LE(std::abs(common::log2_of(x) - want), 4e-16 * std::max(1.0, std::abs(want)));
  }
}

}  // namespace
