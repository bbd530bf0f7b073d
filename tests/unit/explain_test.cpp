// explain_test.cpp - the ladder of predictors: every rung against its straightforward form, bit
// for bit, on every reference recording and however the work is spread; and a recording with a
// known story, whose passages the figures must tell apart.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lib/coding/value_histogram.h"
#include "lib/common/ieee_log.h"
#include "lib/input/load.h"
#include "lib/measure/adaptive.h"
#include "lib/measure/measure.h"
#include "reference/reference.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/bits.h"
#include "tests/testing/recording_file.h"

namespace {

using testing_support::bits_of;
using Samples = std::vector<int32_t>;

// Equal to the bit, NaN included.
void expect_same_double(double got, double want, const char* what) {
  EXPECT_EQ(bits_of(got), bits_of(want))
      << what << std::hexfloat << ": got " << got << ", want " << want;
}

void expect_same_doubles(const std::vector<double>& got, const std::vector<double>& want,
                         const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_double(got[i], want[i], what);
  }
}

void expect_same_explanation(const measure::ExplainReport& got,
                             const reference::ExplainResult& want, bool per_segment) {
  ASSERT_TRUE(got.explained);
  ASSERT_EQ(got.per_segment, per_segment);
  for (int r = 0; r < predict::kRungs; ++r) {
    SCOPED_TRACE(testing::Message() << "rung " << r);
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c == 0 ? "lead" : "follow");
      const bool measured = r < predict::kWholeFileRungs || per_segment;
      expect_same_double(got.rungs[r].ideal_bits[c], want.ideal_bits[r][c], "ideal bits");
      EXPECT_EQ(got.rungs[r].out_of_range_index[c], want.out_of_range[r][c]);
      if (measured && r < predict::kWholeFileRungs) {
        EXPECT_EQ(got.rungs[r].unsolved[c],
                  c == 0 ? want.rungs[r].lead_unsolved : want.rungs[r].follow_unsolved);
      } else if (measured) {
        int32_t unsolved = 0;
        for (const predict::RungPredictors& fit : want.segments) {
          unsolved += c == 0 ? fit.lead_unsolved : fit.follow_unsolved;
        }
        EXPECT_EQ(got.rungs[r].unsolved[c], unsolved);
      }
      if (per_segment) {
        expect_same_doubles(got.rungs[r].segment_bits_per_value[c],
                            want.segment_bits_per_value[r][c], "segment bits per value");
      }
    }
  }
  // The refit's coefficients, its residuals alone, the adaptive model and
  // the entropies per segment.
  const measure::RungReport& refit = got.rungs[predict::kRungPerSegment];
  const measure::RungReport& adaptive = got.rungs[measure::kRungAdaptive];
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "lead" : "follow");
    expect_same_double(got.entropy_bits_per_value[c], want.entropy_bits_per_value[c], "entropy");
    expect_same_double(refit.coefficient_bits[c], want.coefficient_bits[c], "coefficient bits");
    expect_same_double(adaptive.coefficient_bits[c], want.coefficient_bits[c], "coefficient bits");
    EXPECT_EQ(adaptive.unsolved[c], refit.unsolved[c]);
    EXPECT_EQ(adaptive.out_of_range_index[c], refit.out_of_range_index[c]);
    if (!per_segment) {
      EXPECT_TRUE(std::isnan(adaptive.ideal_bits[c]) && std::isnan(got.r4_residuals.ideal_bits[c]));
      continue;
    }
    expect_same_double(got.r4_residuals.ideal_bits[c], want.r4_residual_bits[c], "R4 residuals");
    expect_same_doubles(got.r4_residuals.segment_bits_per_value[c],
                        want.r4_residual_segment_bits_per_value[c], "R4 residuals per segment");
    expect_same_double(adaptive.ideal_bits[c], want.adaptive_bits[c], "adaptive");
    expect_same_doubles(adaptive.segment_bits_per_value[c], want.adaptive_segment_bits_per_value[c],
                        "adaptive per segment");
    expect_same_doubles(got.segment_entropy_bits_per_value[c], want.segment_entropy[c],
                        "entropy per segment");
    expect_same_doubles(got.r4_segment_entropy_bits_per_value[c], want.r4_segment_entropy[c],
                        "R4 entropy per segment");
    ASSERT_EQ(got.segment_unsolved[c].size(), want.segment_solved[c].size());
    for (std::size_t s = 0; s < want.segment_solved[c].size(); ++s) {
      EXPECT_EQ(
          got.segment_unsolved[c][s],
          (c == 0 ? predict::kLeadUnknowns : predict::kFollowUnknowns) - want.segment_solved[c][s])
          << "segment " << s;
    }
  }
  if (per_segment) {
    expect_same_doubles(got.correlation, want.correlation, "correlation");
    expect_same_doubles(got.side_rms_dbfs, want.side_rms_dbfs, "side level");
  }
}

// How the work is spread: threads, the least frames of a stretch (small ones
// put stretch boundaries inside segments, and let a short recording's
// channels be coded on threads of their own), and the longest segment whose
// refit sums are gathered as exact integers (1: every segment row by row, in
// a pass of its own).
struct SpreadCase {
  int threads;
  int64_t min_frames;
  int32_t exact_segment_frames;
};
const SpreadCase kSpreadCases[] = {
    {1, measure::MeasureOptions{}.min_thread_frames,
     measure::MeasureOptions{}.exact_segment_frames},
    {2, 8, measure::MeasureOptions{}.exact_segment_frames},
    {3, 40, 1},
    // Two threads beyond coding's two: the adaptive model's pass runs beside coding.
    {5, 8, measure::MeasureOptions{}.exact_segment_frames},
};

// The fast ladder, however spread, against the straightforward one; the
// measured figures the same as without the ladder.
void expect_same_ladder(const std::vector<uint8_t>& file_bytes, int32_t segment_frames) {
  input::Recording recording;
  input::InputOptions raw;
  raw.input = input::InputKind::kRaw;
  ASSERT_FALSE(
      input::load_file_bytes(file_bytes.data(), file_bytes.size(), raw, recording).failed());
  Samples lead, follow;
  ASSERT_FALSE(input::read_channels(recording, lead, follow).failed());
  reference::ExplainResult want;
  reference::explain(lead, follow, segment_frames, want);
  measure::MeasureOptions plain;
  plain.segment_frames = segment_frames;
  const measure::MeasureReport without = measure::measure_recording(recording, plain);
  for (const SpreadCase& spread : kSpreadCases) {
    SCOPED_TRACE(testing::Message()
                 << "threads " << spread.threads << ", stretches of " << spread.min_frames
                 << ", exact segments up to " << spread.exact_segment_frames);
    measure::MeasureOptions options = plain;
    options.explain = true;
    options.threads = spread.threads;
    options.min_thread_frames = spread.min_frames;
    options.exact_segment_frames = spread.exact_segment_frames;
    const measure::MeasureReport got = measure::measure_recording(recording, options);
    ASSERT_FALSE(got.failure.failed()) << got.failure.message;
    if (without.out_of_range.channel != nullptr) {
      EXPECT_NE(got.out_of_range.channel, nullptr);
      continue;
    }
    expect_same_explanation(got.explain, want, segment_frames > 0);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(got.channels[c].stream_bytes, without.channels[c].stream_bytes);
      EXPECT_EQ(got.channels[c].verification.count, without.channels[c].verification.count);
      EXPECT_EQ(got.timelines[c].segments.size(), without.timelines[c].segments.size());
    }
  }
}

// Measures frames through the API with the ladder and its figures per segment.
stereo_ratio::Measurement measure_explained(const std::vector<testing_support::Frame>& frames,
                                            int32_t segment_frames) {
  const std::vector<int16_t> samples = testing_support::interleaved(frames);
  stereo_ratio::Options options;
  options.set_explain(true);
  options.set_timeline(true);
  options.set_segment_frames(segment_frames);
  return stereo_ratio::measure_frames(samples.data(), frames.size(), options);
}

TEST(Explain, EveryRungMatchesTheStraightforwardFormOnEveryReferenceRecording) {
  const std::string dir = VECTORS_DIR;
  int seen = 0;
  for (const testing_support::ReferenceRecording& vector : testing_support::read_manifest(dir)) {
    SCOPED_TRACE(vector.name);
    const std::string bytes = testing_support::read_file(dir + "/" + vector.name + ".raw");
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    // Without segments; with segments that cut the training start and leave
    // a short last one.
    for (const int32_t segment_frames : {0, 700}) {
      SCOPED_TRACE(testing::Message() << "segments of " << segment_frames);
      expect_same_ladder(file, segment_frames);
    }
    ++seen;
  }
  EXPECT_GE(seen, 26);
}

// A recording that tells a known story, one passage per segment: silence,
// a clipped passage, identical channels, independent noise, correlated music.
constexpr int32_t kPassage = 6000;
enum Passage { kSilence, kClipped, kIdentical, kNoise, kMusic, kPassages };

std::vector<testing_support::Frame> story_frames() {
  std::vector<testing_support::Frame> frames;
  uint32_t state = 12345;
  const auto noise = [&state](int spread) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(2 * spread + 1)) - spread;
  };
  const auto clip = [](double x) {
    return static_cast<int16_t>(x > 32767.0 ? 32767.0 : x < -32768.0 ? -32768.0 : x);
  };
  for (int passage = 0; passage < kPassages; ++passage) {
    for (int32_t i = 0; i < kPassage; ++i) {
      const double t = static_cast<double>(passage * kPassage + i);
      const double tone = 9000.0 * std::sin(0.031 * t) + 2500.0 * std::sin(0.0071 * t + 1.0);
      testing_support::Frame frame{0, 0};
      switch (passage) {
        case kClipped:
          frame = {clip(3.0 * tone), clip(2.5 * tone + noise(40))};
          break;
        case kIdentical:
          frame.lead = clip(tone + noise(200));
          frame.follow = frame.lead;
          break;
        case kNoise:
          frame = {clip(noise(8000)), clip(noise(8000))};
          break;
        case kMusic:
          frame = {clip(tone + noise(30)), clip(0.6 * tone + noise(30))};
          break;
        default:
          break;
      }
      frames.push_back(frame);
    }
  }
  return frames;
}

TEST(Explain, TheStoryRecordingsPassagesTellThemselvesApart) {
  const std::vector<testing_support::Frame> frames = story_frames();
  const stereo_ratio::Measurement m = measure_explained(frames, kPassage);
  ASSERT_TRUE(m.ok()) << m.error().message();
  const stereo_ratio::Explanation& e = m.result().explanation();
  ASSERT_TRUE(e.explained() && e.per_segment());
  ASSERT_EQ(e.correlation().size(), std::size_t{kPassages});
  const auto rung = [](const stereo_ratio::ChannelExplanation& channel, stereo_ratio::Rung r) {
    return channel.segment_bits_per_value(r);
  };

  // Identical channels: correlation exactly 1, no side signal, and the
  // refit follow channel nearly free where the whole-file fit is not.
  EXPECT_EQ(e.correlation()[kIdentical], 1.0);
  EXPECT_EQ(e.side_rms_dbfs()[kIdentical], -std::numeric_limits<double>::infinity());
  const double refit = rung(e.follow(), stereo_ratio::Rung::kPerSegment)[kIdentical];
  const double measured = rung(e.follow(), stereo_ratio::Rung::kMeasured)[kIdentical];
  EXPECT_LT(refit, measured - 4.0);
  // There the refit follow channel's residuals are 0, or 1 where rounding
  // leaves the prediction just under a whole number.
  Samples lead, follow;
  for (const testing_support::Frame& frame : frames) {
    lead.push_back(frame.lead);
    follow.push_back(frame.follow);
  }
  reference::ExplainResult want;
  reference::explain(lead, follow, kPassage, want);
  for (int32_t i = kIdentical * kPassage; i < (kIdentical + 1) * kPassage; ++i) {
    ASSERT_LE(std::abs(want.values[predict::kRungPerSegment][1][static_cast<std::size_t>(i)]), 1)
        << i;
  }

  // Silence: no correlation to speak of, no side signal; noise: channels
  // unrelated; music: correlated, prediction buys much, and a fit of the
  // passage's own buys more than the whole file's.
  EXPECT_TRUE(std::isnan(e.correlation()[kSilence]));
  EXPECT_EQ(e.side_rms_dbfs()[kSilence], -std::numeric_limits<double>::infinity());
  EXPECT_LT(std::abs(e.correlation()[kNoise]), 0.1);
  EXPECT_GT(e.correlation()[kMusic], 0.99);
  EXPECT_GT(e.correlation()[kClipped], 0.99);
  const double measured_music = rung(e.lead(), stereo_ratio::Rung::kMeasured)[kMusic];
  EXPECT_GT(rung(e.lead(), stereo_ratio::Rung::kValues)[kMusic], measured_music + 3.0);
  EXPECT_LT(rung(e.lead(), stereo_ratio::Rung::kPerSegment)[kMusic], measured_music - 2.0);

  // The whole-file figures: the measured rung as coded is the printed ratio,
  // the ladder falls from the raw values, and the entropy is below the model.
  for (const auto* channel : {&e.lead(), &e.follow()}) {
    const stereo_ratio::ChannelResult& result =
        channel == &e.lead() ? m.result().lead() : m.result().follow();
    EXPECT_EQ(channel->coded_bits_per_value(), static_cast<double>(result.stream_bytes() * 8) /
                                                   static_cast<double>(frames.size() - 1));
    const stereo_ratio::RungFigures& r0 = channel->rung(stereo_ratio::Rung::kValues);
    const stereo_ratio::RungFigures& r3 = channel->rung(stereo_ratio::Rung::kMeasured);
    EXPECT_GT(r0.ideal_bits_per_value(), r3.ideal_bits_per_value());
    EXPECT_GE(channel->coded_bits_per_value(), r3.ideal_bits_per_value());
    EXPECT_LE(channel->entropy_bits_per_value(), r3.ideal_bits_per_value());
    const double frames_count = static_cast<double>(frames.size());
    EXPECT_NEAR(r3.ideal_ratio() * 16.0 * frames_count,
                r3.ideal_bits_per_value() * (frames_count - 1.0),
                1e-9 * r3.ideal_bits_per_value() * frames_count);
    // The entropy of a segment's own values is below what the whole file's
    // model charges it; the refit leaves silence all zeros, of entropy 0.
    const auto& entropies = channel->segment_entropy_bits_per_value();
    ASSERT_EQ(entropies.size(), std::size_t{kPassages});
    EXPECT_EQ(channel->r4_segment_entropy_bits_per_value()[kSilence], 0.0);
    for (int passage = kSilence; passage < kPassages; ++passage) {
      EXPECT_LT(entropies[static_cast<std::size_t>(passage)],
                rung(*channel, stereo_ratio::Rung::kMeasured)[static_cast<std::size_t>(passage)])
          << passage;
    }
    // The adaptive model learns each passage as it comes.
    EXPECT_LT(channel->rung(stereo_ratio::Rung::kAdaptive).ideal_bits_per_value(),
              r3.ideal_bits_per_value());
  }

  // Both channels: their bits added, over the values both coded, and as a
  // ratio over 4 bytes a frame; as coded, the two streams' bytes exactly.
  const double frames_count = static_cast<double>(frames.size());
  for (int r = 0; r < stereo_ratio::kRungCount; ++r) {
    SCOPED_TRACE(testing::Message() << "R" << r);
    const auto which = static_cast<stereo_ratio::Rung>(r);
    const double lead_bits = e.lead().rung(which).ideal_bits_per_value();
    const double follow_bits = e.follow().rung(which).ideal_bits_per_value();
    const stereo_ratio::BothChannelsFigure& both = e.both().rung(which);
    EXPECT_NEAR(both.bits_per_value(), (lead_bits + follow_bits) / 2.0, 1e-12 * lead_bits);
    EXPECT_NEAR(both.ratio() * 32.0 * frames_count,
                (lead_bits + follow_bits) * (frames_count - 1.0), 1e-9 * lead_bits * frames_count);
  }
  const uint64_t bytes = m.result().lead().stream_bytes() + m.result().follow().stream_bytes();
  EXPECT_EQ(e.both().coded().bits_per_value(),
            static_cast<double>(bytes * 8) / (2.0 * (frames_count - 1.0)));
  EXPECT_EQ(e.both().coded().ratio(), static_cast<double>(bytes) * 0.25 / frames_count);
  EXPECT_NEAR(e.both().entropy().bits_per_value(),
              (e.lead().entropy_bits_per_value() + e.follow().entropy_bits_per_value()) / 2.0,
              1e-12);
}

// Segments shorter than the predictor has unknowns: each refit interpolates
// its own training rows, and its residuals alone cost far less than full-scale
// white noise can. The refit must send its coefficients, and with them it
// costs more than the whole-file fit; so does the adaptive model, which codes
// the same residuals.
TEST(Explain, ARefitOfTooFewRowsPaysForItsCoefficients) {
  constexpr int32_t kFrames = 20000;
  constexpr int32_t kSegment = 20;
  const stereo_ratio::Measurement m =
      measure_explained(testing_support::noise_frames(kFrames, 32767, 7), kSegment);
  ASSERT_TRUE(m.ok()) << m.error().message();
  const stereo_ratio::Explanation& e = m.result().explanation();
  constexpr auto kR3 = stereo_ratio::Rung::kMeasured;
  constexpr auto kR4 = stereo_ratio::Rung::kPerSegment;
  constexpr auto kR5 = stereo_ratio::Rung::kAdaptive;
  for (const auto* channel : {&e.lead(), &e.follow()}) {
    SCOPED_TRACE(channel == &e.lead() ? "lead" : "follow");
    const double r3 = channel->rung(kR3).ideal_bits_per_value();
    EXPECT_GT(r3, 15.5);
    // The residuals alone flatter; with their coefficients they do not.
    EXPECT_LT(channel->r4_residuals().ideal_bits_per_value(), r3 - 4.0);
    EXPECT_GT(channel->rung(kR4).ideal_bits_per_value(), r3);
    EXPECT_GT(channel->rung(kR5).ideal_bits_per_value(), r3);
    EXPECT_GT(channel->rung(kR4).coefficient_bits(), 0.0);
    EXPECT_EQ(channel->rung(kR5).coefficient_bits(), channel->rung(kR4).coefficient_bits());
    // What the figure adds up from: the residuals, then the coefficients.
    EXPECT_NEAR(channel->rung(kR4).ideal_bits_per_value(),
                channel->r4_residuals().ideal_bits_per_value() +
                    channel->rung(kR4).coefficient_bits() / (kFrames - 1),
                1e-9);
    // So in each segment but the first, which has no training rows.
    const std::vector<double>& refit = channel->segment_bits_per_value(kR4);
    ASSERT_EQ(refit.size(), std::size_t{kFrames / kSegment});
    EXPECT_EQ(refit[0], channel->r4_residuals_segment_bits_per_value()[0]);
    for (std::size_t s = 2; s < refit.size(); ++s) {
      ASSERT_GT(refit[s], channel->segment_bits_per_value(kR3)[s]) << "segment " << s;
    }
  }
  EXPECT_GT(e.both().rung(kR4).bits_per_value(), e.both().rung(kR3).bits_per_value());
}

// A refit whose value does not fit the model's 24 positions: the static model
// counted over both channels leaves R4 without figures in both, while the
// adaptive model is each channel's own, so the other channel's R5 stands.
// The last segment trains on its one row, whose largest input is the lead
// channel's last sample but one (2) and whose lead value is 32767: the refit
// solves that one coefficient, 16383.5, exactly, and predicts the last value
// from 32767 to some 5.4e8. The follow channel's value in that row is 0, so
// its refit predicts 0.
TEST(Explain, ARefitValueOutOfRangeLeavesTheOtherChannelsAdaptiveModel) {
  constexpr int32_t kSegment = 20;
  constexpr int32_t kFrames = 50 * kSegment + 2;
  std::vector<testing_support::Frame> frames;
  uint32_t state = 99;
  for (int32_t i = 0; i < kFrames; ++i) {
    state = state * 1664525u + 1013904223u;
    frames.push_back({static_cast<int16_t>(static_cast<int32_t>(state >> 30) % 3 - 1),
                      static_cast<int16_t>(static_cast<int32_t>(state >> 28) % 3 - 1)});
  }
  frames[kFrames - 3].lead = 2;
  frames[kFrames - 2] = {32767, 0};
  SCOPED_TRACE("fast against straightforward");
  expect_same_ladder(testing_support::recording_bytes(frames), kSegment);
  const stereo_ratio::Measurement m = measure_explained(frames, kSegment);
  ASSERT_TRUE(m.ok()) << m.error().message();
  const stereo_ratio::Explanation& e = m.result().explanation();
  constexpr auto kR4 = stereo_ratio::Rung::kPerSegment;
  constexpr auto kR5 = stereo_ratio::Rung::kAdaptive;
  EXPECT_EQ(e.lead().rung(kR4).out_of_range_index(), kFrames - 1);
  EXPECT_EQ(e.follow().rung(kR4).out_of_range_index(), 0);
  EXPECT_EQ(e.lead().rung(kR5).out_of_range_index(), kFrames - 1);
  for (const auto* channel : {&e.lead(), &e.follow()}) {
    EXPECT_TRUE(std::isnan(channel->rung(kR4).ideal_bits_per_value()));
    EXPECT_TRUE(std::isnan(channel->r4_residuals().ideal_bits_per_value()));
  }
  EXPECT_TRUE(std::isnan(e.lead().rung(kR5).ideal_bits_per_value()));
  EXPECT_TRUE(std::isnan(e.lead().r4_segment_entropy_bits_per_value()[3]));
  EXPECT_GT(e.follow().rung(kR5).ideal_bits_per_value(), 0.0);
  EXPECT_GT(e.follow().r4_segment_entropy_bits_per_value()[3], 0.0);
  EXPECT_TRUE(std::isnan(e.both().rung(kR5).bits_per_value()));
  // The measured predictor's entropy per segment is there for both.
  EXPECT_GT(e.lead().segment_entropy_bits_per_value()[3], 0.0);
}

// A channel that is the other scaled by -3 or 3 correlates by -1 or 1 exactly, but
// over a second of loud audio the sums pass 2^53, and their roundings can carry
// the quotient a step past the bound (-1.0000000000000002): the figure stays
// within [-1, 1] whatever the roundings. The straightforward form keeps it
// within the bound the same way, so the bound is checked here on its own.
TEST(Explain, CorrelationStaysWithinItsBounds) {
  constexpr int32_t kSecond = 44100;
  // Noise whose sums round so in the first two seconds (-3 and 3 times the
  // lead), and a third second with one sample a step off, so that the
  // whole-file fit is not singular.
  const struct {
    uint32_t seed;
    int scale;
  } kSeconds[] = {{82, -3}, {85, 3}, {77, -3}};
  std::vector<testing_support::Frame> frames;
  for (const auto& second : kSeconds) {
    for (const testing_support::Frame& noise :
         testing_support::noise_frames(kSecond, 10922, second.seed)) {
      frames.push_back({noise.lead, static_cast<int16_t>(second.scale * noise.lead)});
    }
  }
  frames.back().follow = static_cast<int16_t>(frames.back().follow + 1);
  const stereo_ratio::Measurement m = measure_explained(frames, kSecond);
  ASSERT_TRUE(m.ok()) << m.error().message();
  const std::vector<double>& correlation = m.result().explanation().correlation();
  ASSERT_EQ(correlation.size(), std::size(kSeconds));
  for (std::size_t segment = 0; segment < correlation.size(); ++segment) {
    SCOPED_TRACE(testing::Message() << "segment " << segment);
    EXPECT_GE(correlation[segment], -1.0) << std::hexfloat << correlation[segment];
    EXPECT_LE(correlation[segment], 1.0) << std::hexfloat << correlation[segment];
    // Not a figure far from the bound either: the channels are alike but for one step.
    EXPECT_GT(std::abs(correlation[segment]), 1.0 - 1e-12);
  }
}

// The entropy takes the values in ascending order wherever they are kept:
// the table of the 16-bit range and the pages beyond it, made as values land
// in them, merged from two histograms.
TEST(Explain, EntropyTakesEveryValueInAscendingOrder) {
  const int32_t kFar = coding::kMaxCodableMagnitude;
  const std::vector<int32_t> values = {0,      -1,    5,     -32768, 32767, 32768, -32769,
                                       -70000, 70000, -kFar, kFar,   3,     3,     -32769,
                                       4096,   -4097, kFar,  0,      0,     123456};
  coding::ValueHistogram first, second;
  first.add(values.data(), 9);
  second.add(values.data() + 9, static_cast<int32_t>(values.size()) - 9);
  first.merge(second);
  ASSERT_EQ(first.total(), static_cast<int64_t>(values.size()));
  std::map<int32_t, int64_t> counts;
  for (const int32_t v : values) counts[v] += 1;
  double sum = 0.0;
  for (const auto& [value, count] : counts) {
    const double share = static_cast<double>(count) / static_cast<double>(values.size());
    sum += share * common::log2_of(share);
  }
  expect_same_double(first.entropy_bits(), 0.0 - sum, "entropy");
  // One value only: exactly +0 bits.
  coding::ValueHistogram one;
  one.add(values.data(), 1);
  expect_same_double(one.entropy_bits(), 0.0, "entropy of one value");
}

// A segment's entropy, in counts of 16 bits and of 32, the same: the values
// in ascending order wherever their pages lie, sparse (sorted) or dense
// (walked), each segment's counts emptied for the next; a value counted
// more than 65535 times in 32 bits.
template <typename Count>
void expect_segment_entropies() {
  const int32_t kFar = coding::kMaxCodableMagnitude;
  std::vector<std::vector<int32_t>> segments = {
      {0, -1, 5, -32768, 32767, 70000, -kFar, kFar, 3, 3, -4097, 4096, 0, 123456},
      {},
      {7},
      {-2, -1, 0, 1, 2, 2, 1, 0, 0, -3},
  };
  if (sizeof(Count) == 4) segments.push_back(std::vector<int32_t>(70000, -9));
  measure::SegmentHistogram<Count> histogram;
  measure::EntropyRoom room;
  for (const std::vector<int32_t>& values : segments) {
    SCOPED_TRACE(testing::Message() << values.size() << " values, " << sizeof(Count) << " bytes");
    histogram.add(values.data(), static_cast<int32_t>(values.size()));
    std::map<int32_t, int64_t> counts;
    for (const int32_t v : values) counts[v] += 1;
    double sum = 0.0;
    for (const auto& [value, count] : counts) {
      const double share = static_cast<double>(count) / static_cast<double>(values.size());
      sum += share * common::log2_of(share);
    }
    expect_same_double(histogram.take_entropy_bits(room),
                       values.empty() ? std::numeric_limits<double>::quiet_NaN() : 0.0 - sum,
                       "segment entropy");
  }
}

TEST(Explain, SegmentEntropyCountsInSixteenBitsAndInThirtyTwo) {
  expect_segment_entropies<uint16_t>();
  expect_segment_entropies<uint32_t>();
  // Segments of more than 65535 frames take counts of 32 bits.
  expect_same_ladder(testing_support::recording_bytes(testing_support::music_like_frames(70100)),
                     70000);
}

// The logarithm the vector loops take gives the library's own bits: at the
// ends of the normal range, at powers of two and around sqrt(1/2), where the
// significand is doubled, and across the values the figures take it of.
TEST(Explain, TheVectorLogarithmGivesTheLibrarysBits) {
  const double kSqrtHalf = 0x1.6a09e667f3bcdp-1;
  std::vector<double> xs = {std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            1.0,
                            0.5,
                            0.25,
                            2.0,
                            0x1p-1000,
                            0x1p+1000,
                            1.0 / 3.0,
                            0.75,
                            kSqrtHalf,
                            std::nextafter(kSqrtHalf, 0.0),
                            std::nextafter(kSqrtHalf, 1.0),
                            2.0 * kSqrtHalf,
                            std::nextafter(1.0, 0.0),
                            std::nextafter(1.0, 2.0)};
  uint64_t state = 1;
  for (int k = 0; k < 100000; ++k) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const double den = static_cast<double>(state >> 40) + 1.0;
    const double num = static_cast<double>((state >> 20) % (state >> 40 | 1)) + 0.5;
    xs.push_back(num / den);
  }
  for (const double x : xs) {
    EXPECT_EQ(bits_of(common::log2_of_normal(x)), bits_of(common::log2_of(x)))
        << std::hexfloat << x << ": " << common::log2_of_normal(x) << " against "
        << common::log2_of(x);
  }
}

}  // namespace
