// api_test.cpp - the public API: every way in gives the same figures, at once in several threads
// too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/same_figures.h"

namespace {

using stereo_ratio::ErrorCode;
using stereo_ratio::Measurement;
using stereo_ratio::Options;
using testing_support::Frame;
using testing_support::recording_frames;

const std::string kVectors = VECTORS_DIR;

// Everything a measurement reports, bit for bit.
void expect_same(const Measurement& got, const Measurement& want) {
  testing_support::expect_same_figures(got, want);
}

TEST(Api, EveryWayInGivesTheSameFigures) {
  const std::string path = kVectors + "/n20000_sine_correlated.raw";
  const std::string file = testing_support::read_file(path);
  const std::vector<int16_t> frames = testing_support::interleaved(recording_frames(file));
  const std::size_t n = frames.size() / 2;
  std::vector<int16_t> follow(n), lead(n);
  for (std::size_t i = 0; i < n; ++i) {
    follow[i] = frames[2 * i];
    lead[i] = frames[2 * i + 1];
  }
  Options options;
  options.set_checksums(true);
  const Measurement want = stereo_ratio::measure_file(path, options);
  ASSERT_TRUE(want.ok()) << want.error().message();
  EXPECT_EQ(want.result().follow().verified(), 19996);
  EXPECT_EQ(want.result().input().name(), path);
  EXPECT_EQ(want.result().input().format(), "raw");
  expect_same(stereo_ratio::measure_frames(frames.data(), n, options), want);
  expect_same(stereo_ratio::measure_channels(follow.data(), lead.data(), n, options), want);
  expect_same(stereo_ratio::measure_file_bytes(file.data(), file.size(), "x.raw", options), want);

  // Picking the channels, by number or by swapping, equals exchanging them in
  // memory; numbered the other way round and swapped, they cancel out.
  const Measurement swapped =
      stereo_ratio::measure_channels(lead.data(), follow.data(), n, options);
  struct Pick {
    int follow_channel;
    int lead_channel;
    bool swap;
    bool exchanged;
  };
  const Pick kPicks[] = {
      {-1, -1, false, false}, {-1, -1, true, true}, {0, 1, false, false},
      {0, 1, true, true},     {1, 0, false, true},  {1, 0, true, false},
  };
  for (const Pick& pick : kPicks) {
    SCOPED_TRACE(testing::Message() << "channels " << pick.follow_channel << ","
                                    << pick.lead_channel << (pick.swap ? ", swapped" : ""));
    Options picked = options;
    picked.set_follow_channel(pick.follow_channel);
    picked.set_lead_channel(pick.lead_channel);
    picked.set_swap_channels(pick.swap);
    const Measurement ways[] = {
        stereo_ratio::measure_frames(frames.data(), n, picked),
        stereo_ratio::measure_channels(follow.data(), lead.data(), n, picked),
        stereo_ratio::measure_file_bytes(file.data(), file.size(), "x.raw", picked),
    };
    for (const Measurement& got : ways) {
      expect_same(got, pick.exchanged ? swapped : want);
      EXPECT_EQ(got.result().input().follow_channel(), pick.exchanged ? 1 : 0);
      EXPECT_EQ(got.result().input().lead_channel(), pick.exchanged ? 0 : 1);
    }
  }
}

// Records are values: a default one holds the documented defaults, a copy is its own, a moved-from
// one holds the defaults again and can be used, and a field kept by rung refuses a value that is
// no rung.
TEST(Api, RecordsAreValuesThatStartAtTheirDefaults) {
  const Options options;
  EXPECT_EQ(options.input(), stereo_ratio::InputKind::kAuto);
  EXPECT_EQ(options.follow_channel(), -1);
  EXPECT_EQ(options.lead_channel(), -1);
  EXPECT_EQ(options.raw_header_bytes(), 64000);
  EXPECT_EQ(options.until().from, stereo_ratio::Place::From::kEnd);
  EXPECT_EQ(options.stop(), nullptr);
  EXPECT_FALSE(options.progress());
  EXPECT_EQ(options.reference(), stereo_ratio::ReferenceCoder::kNone);
  EXPECT_EQ(options.reference_setting(), "");
  EXPECT_FALSE(stereo_ratio::Result().reference().coded());
  const stereo_ratio::InputInfo input;
  EXPECT_EQ(input.bits(), 16);
  EXPECT_EQ(input.channels(), 2);
  EXPECT_EQ(input.lead_channel(), 1);
  EXPECT_EQ(input.header_frames(), -1);
  EXPECT_EQ(stereo_ratio::Terms().convert(), "Options::convert_to_16_bit");
  EXPECT_EQ(Measurement().error().code(), ErrorCode::kNone);

  stereo_ratio::Result a;
  a.set_frames(3).mutable_lead().set_ratio(0.5).mutable_coefficients().assign(25, 1.0);
  a.mutable_explanation()
      .mutable_lead()
      .mutable_rung(stereo_ratio::Rung::kAdaptive)
      .set_unsolved(2);
  a.mutable_reference().set_coded(true).mutable_segment_bits_per_value().assign(3, 8.0);
  stereo_ratio::Result b = a;
  b.mutable_lead().set_ratio(0.25).mutable_coefficients()[0] = 2.0;
  b.mutable_explanation()
      .mutable_lead()
      .mutable_rung(stereo_ratio::Rung::kAdaptive)
      .set_unsolved(4);
  b.mutable_reference().mutable_segment_bits_per_value()[0] = 9.0;
  EXPECT_EQ(a.lead().ratio(), 0.5);
  EXPECT_EQ(a.reference().segment_bits_per_value()[0], 8.0);
  EXPECT_EQ(a.lead().coefficients()[0], 1.0);
  EXPECT_EQ(a.explanation().lead().rung(stereo_ratio::Rung::kAdaptive).unsolved(), 2);
  stereo_ratio::Result c = std::move(b);
  EXPECT_EQ(c.lead().ratio(), 0.25);
  EXPECT_EQ(c.explanation().lead().rung(stereo_ratio::Rung::kAdaptive).unsolved(), 4);
  EXPECT_EQ(c.reference().segment_bits_per_value()[0], 9.0);
  EXPECT_EQ(b.frames(), 0);  // the defaults again
  EXPECT_FALSE(b.reference().coded());
  EXPECT_TRUE(b.lead().coefficients().empty());
  b.set_frames(7);
  a = std::move(b);
  EXPECT_EQ(a.frames(), 7);
  const stereo_ratio::Result& same = c;
  c = same;
  EXPECT_EQ(c.lead().coefficients().size(), 25u);

  const stereo_ratio::ChannelExplanation ladder;
  const auto no_rung = static_cast<stereo_ratio::Rung>(stereo_ratio::kRungCount);
  EXPECT_THROW(ladder.rung(no_rung), std::out_of_range);
  EXPECT_THROW(ladder.segment_bits_per_value(static_cast<stereo_ratio::Rung>(-1)),
               std::out_of_range);
  EXPECT_THROW(stereo_ratio::BothChannelsExplanation().mutable_rung(no_rung), std::out_of_range);
}

TEST(Api, PlacesAreReadAsTheToolSpellsThem) {
  using From = stereo_ratio::Place::From;
  struct Case {
    const char* text;
    From from;
    int64_t value;
    int64_t seconds_scale;  // 0: frames
  };
  const Case kAccepted[] = {
      {"0", From::kStart, 0, 0},
      {"44100", From::kStart, 44100, 0},
      {"9223372036854775807", From::kStart, INT64_MAX, 0},
      {"90s", From::kStart, 90, 1},
      {"90.5s", From::kStart, 905, 10},
      {"1:30.5", From::kStart, 905, 10},   // minutes and seconds
      {"1:02:03", From::kStart, 3723, 1},  // hours too
      {"0:00.000000001", From::kStart, 1, 1000000000},
      {"-10s", From::kEnd, 10, 1},
      {"-0", From::kEnd, 0, 0},
      {"+0.25s", From::kSkip, 25, 100},
  };
  for (const Case& c : kAccepted) {
    SCOPED_TRACE(c.text);
    stereo_ratio::Place place;
    ASSERT_TRUE(stereo_ratio::parse_place(c.text, place));
    EXPECT_EQ(place.from, c.from);
    EXPECT_EQ(place.value, c.value);
    EXPECT_EQ(place.seconds_scale, c.seconds_scale);
  }
  for (const char* text : {"",
                           "-",
                           "s",
                           "1.5",
                           "1.s",
                           ".5s",
                           "1.5.5s",
                           "1e3",
                           " 90",
                           "90 s",
                           "90S",
                           "1:5",
                           "1:60",
                           "1:30s",
                           "1:2:03",
                           "1:02:03:04",
                           "0.0000000001s",
                           "9223372036854775808",
                           "--5",
                           "+-5",
                           "2562047788015216:00:00"}) {
    SCOPED_TRACE(text);
    stereo_ratio::Place place{From::kSkip, 7, 3};
    EXPECT_FALSE(stereo_ratio::parse_place(text, place));
    EXPECT_EQ(place.value, 7);  // left as it was
  }
}

TEST(Api, ExcerptIsMeasuredAsARecordingOfItsOwn) {
  const std::vector<int16_t> frames =
      testing_support::interleaved(testing_support::music_like_frames(3000));
  struct Case {
    const char* skip;
    const char* until;
    int32_t begin;
    int32_t end;
  };
  // Times at 1000 frames a second, rounded to the nearest frame, a half up. A begin of -1:
  // refused as past the end.
  const Case kCases[] = {
      {"1000", nullptr, 1000, 3000},     // to the end
      {nullptr, "2000", 0, 2000},        // from the start
      {"0.0025s", "-0.0005s", 3, 2999},  // 2.5 frames: 3; 0.5 frames before the end: 1
      {"0.0024s", "0.0026s", 2, 3},      // one frame: refused
      {"-500", "+100", 2500, 2600},      // from the end, then after the skip
      {"0:01.5", "0:02", 1500, 2000},    // minutes and seconds
      {"0", "-0", 0, 3000},              // the whole recording
      // Places far past any end are past this one's, not wrapped around.
      {"9223372036854775807", "+9223372036854775807", -1, -1},
      {"2562047:47:16.854775807", nullptr, -1, -1},  // INT64_MAX nanoseconds
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.skip ? c.skip : "-") + " " + (c.until ? c.until : "-"));
    Options options;
    options.set_checksums(true);
    options.set_timeline(true);
    options.set_segment_frames(700);
    options.set_default_sample_rate(1000);
    if (c.skip != nullptr) {
      ASSERT_TRUE(stereo_ratio::parse_place(c.skip, options.mutable_skip()));
    }
    if (c.until != nullptr) {
      ASSERT_TRUE(stereo_ratio::parse_place(c.until, options.mutable_until()));
    }
    const Measurement got = stereo_ratio::measure_frames(frames.data(), 3000, options);
    if (c.begin < 0) {
      EXPECT_EQ(got.error().code(), ErrorCode::kInvalidInput);
      EXPECT_NE(got.error().message().find("past the recording's end"), std::string::npos)
          << got.error().message();
      continue;
    }
    if (c.end - c.begin < 2) {
      EXPECT_EQ(got.error().code(), ErrorCode::kInvalidInput);
      EXPECT_EQ(got.error().message(),
                "the excerpt holds 1 frame (frame 2); a recording needs at "
                "least 2");
      continue;
    }
    Options whole = options;
    whole.set_skip(stereo_ratio::Place{});
    whole.set_until(stereo_ratio::Place{stereo_ratio::Place::From::kEnd, 0, 0});
    const Measurement want = stereo_ratio::measure_frames(
        frames.data() + 2 * c.begin, static_cast<std::size_t>(c.end - c.begin), whole);
    expect_same(got, want);
    EXPECT_EQ(got.result().first_frame(), c.begin);
    EXPECT_EQ(got.result().input().frames(), 3000);
    EXPECT_EQ(want.result().input().frames(), c.end - c.begin);
    // The timeline's segments are the excerpt's; their frames count from the input's start.
    ASSERT_EQ(got.result().timeline().first_frame().size(),
              want.result().timeline().first_frame().size());
    for (std::size_t i = 0; i < got.result().timeline().first_frame().size(); ++i) {
      EXPECT_EQ(got.result().timeline().first_frame()[i],
                want.result().timeline().first_frame()[i] + c.begin);
    }
    EXPECT_EQ(got.result().timeline().lead().stream_bytes(),
              want.result().timeline().lead().stream_bytes());
  }
}

TEST(Api, RawHeaderOfAnySizeIsSkipped) {
  // Frames that fill no header's bytes evenly: an offset off by one byte, or by a
  // frame, changes the figures.
  const std::string path = kVectors + "/n3000_pair.raw";
  const std::vector<int16_t> frames =
      testing_support::interleaved(recording_frames(testing_support::read_file(path)));
  const std::size_t n = frames.size() / 2;
  Options options;
  options.set_checksums(true);
  const Measurement want = stereo_ratio::measure_frames(frames.data(), n, options);
  const testing_support::TempDir dir;
  for (const int64_t header :
       {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{64000}, int64_t{70001}}) {
    SCOPED_TRACE(header);
    // A header of 0xFF bytes, then the frames, then 3 bytes that fill no frame.
    std::string file(static_cast<std::size_t>(header), '\xff');
    file.append(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof frames[0]);
    file.append("\x01\x02\x03");
    const std::string file_path = dir.file("h" + std::to_string(header) + ".raw");
    testing_support::write_file(file_path, std::vector<uint8_t>(file.begin(), file.end()));
    options.set_raw_header_bytes(header);
    for (const stereo_ratio::InputKind kind :
         {stereo_ratio::InputKind::kAuto, stereo_ratio::InputKind::kRaw}) {
      options.set_input(kind);
      const Measurement from_disk = stereo_ratio::measure_file(file_path, options);
      expect_same(from_disk, want);
      expect_same(stereo_ratio::measure_file_bytes(file.data(), file.size(), "x.raw", options),
                  want);
      EXPECT_EQ(from_disk.result().input().format_description(),
                header == 0 ? "signed 16-bit little-endian frames, no header"
                            : "signed 16-bit little-endian frames after a " +
                                  std::to_string(header) + "-byte header");
    }
    // One byte short of two frames after the header is too short.
    const Measurement short_file = stereo_ratio::measure_file_bytes(
        file.data(), static_cast<std::size_t>(header) + 7, "short.raw", options);
    EXPECT_EQ(short_file.error().code(), ErrorCode::kInvalidInput);
    EXPECT_NE(short_file.error().message().find(std::to_string(header + 8) + " bytes)"),
              std::string::npos)
        << short_file.error().message();
  }
  options.set_raw_header_bytes(-1);
  const Measurement negative = stereo_ratio::measure_frames(frames.data(), n, options);
  EXPECT_EQ(negative.error().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(negative.error().message(),
            "raw_header_bytes is -1; give the raw layout's header size, 0 or more bytes");
}

// No state is shared between measurements: recordings measured at once in
// several threads give exactly what each gives alone. The threads start
// together, so that every pass of one overlaps the same pass of the others.
TEST(Api, MeasurementsAtOnceInSeveralThreadsGiveWhatEachGivesAlone) {
  std::vector<std::vector<int16_t>> recordings;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    recordings.push_back(testing_support::interleaved(
        testing_support::noise_frames(150000, 500 * static_cast<int>(seed), seed)));
  }
  Options options;
  options.set_checksums(true);
  std::vector<Measurement> alone;
  for (const std::vector<int16_t>& frames : recordings) {
    alone.push_back(stereo_ratio::measure_frames(frames.data(), frames.size() / 2, options));
  }
  constexpr std::size_t kThreads = 8;
  std::vector<Measurement> together(kThreads);
  std::atomic<std::size_t> waiting{kThreads};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<int16_t>& frames = recordings[t % recordings.size()];
      for (--waiting; waiting.load() != 0;) std::this_thread::yield();
      together[t] = stereo_ratio::measure_frames(frames.data(), frames.size() / 2, options);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    expect_same(together[t], alone[t % recordings.size()]);
  }
}

// Options::threads spreads the work and changes no figure.
TEST(Api, EveryThreadCountGivesTheSameFigures) {
  const std::string path = kVectors + "/real_drums_mono_both_channels_n256071.raw";
  Options one;
  one.set_threads(1);
  one.set_checksums(true);
  const Measurement want = stereo_ratio::measure_file(path, one);
  for (const int threads : {0, 2, 3}) {
    SCOPED_TRACE(threads);
    Options options = one;
    options.set_threads(threads);
    expect_same(stereo_ratio::measure_file(path, options), want);
  }
}

TEST(Api, ProgressRisesToOne) {
  const std::vector<Frame> frames = testing_support::noise_frames(200000, 3000, 7);
  const std::vector<int16_t> interleaved = testing_support::interleaved(frames);
  // Plain, and with a reference coder beside the passes (its share counts too).
  for (const stereo_ratio::ReferenceCoder coder :
       {stereo_ratio::ReferenceCoder::kNone, stereo_ratio::ReferenceCoder::kFlac}) {
    if (coder != stereo_ratio::ReferenceCoder::kNone && !stereo_ratio::reference_available()) {
      continue;
    }
    SCOPED_TRACE(static_cast<int>(coder));
    std::vector<double> shares;
    Options options;
    options.set_reference(coder);
    options.set_progress([&shares](double share) { shares.push_back(share); });
    ASSERT_TRUE(stereo_ratio::measure_frames(interleaved.data(), frames.size(), options).ok());
    ASSERT_GE(shares.size(), 3u);
    for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]) << i;
    EXPECT_GE(shares.front(), 0.0);
    EXPECT_EQ(shares.back(), 1.0);
  }
}

TEST(Api, SamplesInMemoryThatChangeWhileMeasuredGiveNoFigure) {
  // Another thread writing the caller's array during the measurement would
  // give a figure for samples that never existed at one time. Here the
  // progress callback writes it, on the one measuring thread, once the
  // training pass is done: every way in must notice.
  const std::vector<Frame> frames = testing_support::noise_frames(200000, 3000, 7);
  for (const bool as_channels : {false, true}) {
    SCOPED_TRACE(as_channels ? "channels" : "frames");
    std::vector<int16_t> interleaved = testing_support::interleaved(frames);
    std::vector<int16_t> follow(frames.size()), lead(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      follow[i] = frames[i].follow;
      lead[i] = frames[i].lead;
    }
    Options options;
    options.set_threads(1);
    bool changed = false;  // once: a second change could undo the first before it is read
    options.set_progress([&](double share) {
      if (share > 0.25 && !changed) (as_channels ? lead[100000] : interleaved[200001]) ^= 1;
      changed = changed || share > 0.25;
    });
    const Measurement m =
        as_channels
            ? stereo_ratio::measure_channels(follow.data(), lead.data(), frames.size(), options)
            : stereo_ratio::measure_frames(interleaved.data(), frames.size(), options);
    EXPECT_EQ(m.error().code(), ErrorCode::kCannotRead);
    EXPECT_EQ(m.error().message(), "the samples changed while they were being measured");
  }
}

TEST(Api, ProblemsComeBackAsErrorsNamingTheInput) {
  const int16_t two_frames[] = {1, 2, 3, 4};
  Options same_twice;
  same_twice.set_follow_channel(0).set_lead_channel(0);
  Options one_named;
  one_named.set_follow_channel(1);
  Options negative_threads;
  negative_threads.set_threads(-1);
  Options negative_segment;
  negative_segment.set_timeline(true);
  negative_segment.set_segment_frames(-1);
  Options negative_rate;
  negative_rate.set_default_sample_rate(-8000);
  struct Case {
    Measurement measurement;
    ErrorCode code;
    const char* message;
  };
  const Case kCases[] = {
      {stereo_ratio::measure_frames(two_frames, 1), ErrorCode::kInvalidInput,
       "too short: 1 frame; a recording needs at least 2"},
      {stereo_ratio::measure_file_bytes("x", 1, "one.raw"), ErrorCode::kInvalidInput,
       "one.raw: too short: 1 byte; a recording needs the 64000-byte header and at least 2 "
       "frames of 4 bytes (64008 bytes)"},
      {stereo_ratio::measure_frames(nullptr, 5), ErrorCode::kInvalidArgument,
       "frames is a null pointer"},
      // Channels as Options counts them, from 0.
      {stereo_ratio::measure_frames(two_frames, 2, same_twice), ErrorCode::kInvalidArgument,
       "channels 0,0 asked for, but the recording has 2: give 0,1 or 1,0"},
      {stereo_ratio::measure_frames(two_frames, 2, one_named), ErrorCode::kInvalidArgument,
       "channels 1,-1 asked for, but the recording has 2: give 0,1 or 1,0"},
      {stereo_ratio::measure_frames(two_frames, 2, negative_threads), ErrorCode::kInvalidArgument,
       "threads is -1; give 0 for as many as the process may run on"},
      {stereo_ratio::measure_frames(two_frames, 2, negative_segment), ErrorCode::kInvalidArgument,
       "segment_frames is -1; give 1 or more frames, or 0 for one second"},
      {stereo_ratio::measure_frames(two_frames, 2, negative_rate), ErrorCode::kInvalidArgument,
       "default_sample_rate is -8000; give a rate in Hz, or 0 for 44100"},
      {stereo_ratio::measure_file(kVectors + std::string("/n0002_tiny_noise.raw\0x", 23)),
       ErrorCode::kInvalidArgument, "the file name holds a NUL byte"},
      {stereo_ratio::measure_file("/nonexistent/x.raw"), ErrorCode::kCannotRead,
       "/nonexistent/x.raw: cannot open: No such file or directory"},
      {stereo_ratio::measure_file_bytes("RIFF....WAVE", 12, "bad.wav"), ErrorCode::kCannotRead,
       "bad.wav: begins like a WAV file but cannot be decoded: "},
      // An AU header: data at byte 24, of unknown size, in encoding 99 (none).
      {stereo_ratio::measure_file_bytes(".snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x63"
                                        "\0\0\x1f\x40\0\0\0\x02\0\0\0\0",
                                        28, "bad.au"),
       ErrorCode::kCannotRead, "bad.au: begins like an AU file but cannot be decoded: "},
      {stereo_ratio::measure_file_bytes("FORM\0\0\0\4AIFF", 12, "bad.aiff"), ErrorCode::kCannotRead,
       "bad.aiff: begins like an AIFF file but cannot be decoded: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.measurement.error().code(), c.code);
    EXPECT_EQ(c.measurement.error().message().rfind(c.message, 0), 0u)
        << c.measurement.error().message();
  }
  EXPECT_STREQ(stereo_ratio::error_code_name(ErrorCode::kCannotRead), "cannot read");
}

// The library says which option would help and leaves its name to the front
// end: the tool's, a Python-like one's and this API's own.
TEST(Api, EachFrontEndWordsTheRemedyInItsOwnTerms) {
  const stereo_ratio::Terms tool = stereo_ratio::Terms()
                                       .set_convert("--convert")
                                       .set_raw("--raw")
                                       .set_channels("--channels FOLLOW,LEAD")
                                       .set_first_channel(1);
  const stereo_ratio::Terms python = stereo_ratio::Terms()
                                         .set_convert("convert=True")
                                         .set_raw("raw=True")
                                         .set_channels("channels=(FOLLOW, LEAD)")
                                         .set_first_channel(1);
  const float samples[] = {0.5f, -0.5f, 0.25f, 0.0f};
  const stereo_ratio::SampleView floats = {samples, samples + 1, 8, 8,
                                           stereo_ratio::SampleType::kFloat32};
  const int16_t two_frames[] = {1, 2, 3, 4};
  Options follow_3_lead_1;
  follow_3_lead_1.set_follow_channel(3);
  follow_3_lead_1.set_lead_channel(1);
  struct Case {
    Measurement measurement;
    stereo_ratio::Remedy remedy;
    const char* own;  // Error::message
    const char* tool;
    const char* python;
  };
  const Case kCases[] = {
      {stereo_ratio::measure_samples(floats, 2), stereo_ratio::Remedy::kConvert,
       "32-bit float samples are not 16-bit: convert them to 16 bits with "
       "Options::convert_to_16_bit (rounded to the nearest value, no dither)",
       "32-bit float samples are not 16-bit: convert them to 16 bits with --convert (rounded to "
       "the nearest value, no dither)",
       "32-bit float samples are not 16-bit: convert them to 16 bits with convert=True (rounded "
       "to the nearest value, no dither)"},
      {stereo_ratio::measure_frames(two_frames, 2, follow_3_lead_1), stereo_ratio::Remedy::kNone,
       "channels 3,1 asked for, but the recording has 2: give 0,1 or 1,0",
       "channels 4,2 asked for, but the recording has 2: give 1,2 or 2,1",
       "channels 4,2 asked for, but the recording has 2: give 1,2 or 2,1"},
      {stereo_ratio::measure_file_bytes("RIFF....WAVE", 12, "bad.wav"), stereo_ratio::Remedy::kRaw,
       nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    const stereo_ratio::Error& error = c.measurement.error();
    SCOPED_TRACE(error.message());
    EXPECT_EQ(error.remedy(), c.remedy);
    EXPECT_EQ(error.system_error(), 0);
    EXPECT_EQ(stereo_ratio::error_message(error, stereo_ratio::Terms{}), error.message());
    if (c.own == nullptr) continue;
    EXPECT_EQ(error.message(), c.own);
    EXPECT_EQ(stereo_ratio::error_message(error, tool), c.tool);
    EXPECT_EQ(stereo_ratio::error_message(error, python), c.python);
  }
  const stereo_ratio::Error& undecodable = kCases[2].measurement.error();
  EXPECT_EQ(undecodable.input_name(), "bad.wav");
  const std::string tool_text = stereo_ratio::error_message(undecodable, tool);
  EXPECT_EQ(tool_text.rfind("bad.wav: begins like a WAV file but cannot be decoded: ", 0), 0u);
  EXPECT_NE(tool_text.find("is read with --raw)"), std::string::npos) << tool_text;
  EXPECT_NE(undecodable.message().find("is read with Options::set_input(InputKind::kRaw))"),
            std::string::npos)
      << undecodable.message();
  // Only the places a front end fills are read as places.
  stereo_ratio::Error braces;
  braces.set_wording("{{raw} {channel:x} {channel:99999999999} {other} {raw");
  EXPECT_EQ(stereo_ratio::error_message(braces, tool),
            "{raw} {channel:x} {channel:99999999999} "
            "{other} {raw");
}

// The system's own error number comes with a problem it reported, for
// front ends whose callers tell a missing file from a directory by it.
TEST(Api, ProblemsTheSystemReportedKeepItsErrorNumber) {
  testing_support::TempDir dir;
  struct Case {
    std::string path;
    int system_error;
  };
  const Case kCases[] = {
      {dir.file("missing.raw"), ENOENT},
      {dir.path(), EISDIR},
      {"/dev/null", 0},  // not a regular file: the system had nothing against it
  };
  for (const Case& c : kCases) {
    const Measurement m = stereo_ratio::measure_file(c.path);
    SCOPED_TRACE(m.error().message());
    EXPECT_EQ(m.error().code(), ErrorCode::kCannotRead);
    EXPECT_EQ(m.error().system_error(), c.system_error);
    EXPECT_EQ(m.error().input_name(), c.path);
  }
}

// Samples of another type than int16, converted as they are read, and int16
// samples at any spacing, give the figures of the 16-bit values they stand
// for. Each kind of sample holds, by index, values whose conversion is known:
// exact ones, ones a quarter or three quarters off, exact halves (up), and the
// ends of the range, clipped.
template <typename Sample>
struct TypedSamples {
  std::vector<Sample> follow, lead;
};

template <typename Sample>
TypedSamples<Sample> samples_standing_for(const std::vector<int16_t>& interleaved,
                                          Sample (*make)(int16_t value, int variant),
                                          std::vector<int16_t>& want) {
  TypedSamples<Sample> typed;
  want.clear();
  for (std::size_t k = 0; k < interleaved.size(); ++k) {
    // Keep away from the ends so that every variant's value is known.
    const auto value = static_cast<int16_t>(interleaved[k] / 2);
    const int variant = static_cast<int>(k % 5);
    (k % 2 == 0 ? typed.follow : typed.lead).push_back(make(value, variant));
    // Variants 0, 1 and 4 (exact, a quarter above, a quarter below) stay at
    // value; 2 and 3 (a half, rounded up, and three quarters) go one up.
    want.push_back(static_cast<int16_t>(value + (variant == 2 || variant == 3 ? 1 : 0)));
  }
  return typed;
}

double float_variant(int16_t value, int variant) {
  const double offsets[] = {0.0, 0.25, 0.5, 0.75, -0.25};
  return (value + offsets[variant]) / 32768.0;
}

int32_t int32_variant(int16_t value, int variant) {
  // Exact, just below a half, a half, three quarters, a quarter below.
  const int32_t offsets[] = {0, 0x7FFF, 0x8000, 0xC000, -0x4000};
  return value * 65536 + offsets[variant];
}

TEST(Api, SamplesOfEveryTypeAndSpacingGiveTheFiguresOfTheir16BitValues) {
  const std::vector<int16_t> source =
      testing_support::interleaved(testing_support::noise_frames(5000, 12000, 3));
  const std::size_t n = source.size() / 2;
  std::vector<int16_t> want_double, want_float, want_int32;
  const TypedSamples<double> doubles =
      samples_standing_for<double>(source, float_variant, want_double);
  const TypedSamples<float> floats = samples_standing_for<float>(
      source, [](int16_t v, int variant) { return static_cast<float>(float_variant(v, variant)); },
      want_float);
  const TypedSamples<int32_t> ints =
      samples_standing_for<int32_t>(source, int32_variant, want_int32);
  // The ends, clipped or mapped as audio files' samples are: the first frames.
  // (NaN and infinities are refused: see below.)
  std::vector<double> ends_follow = doubles.follow, ends_lead = doubles.lead;
  std::vector<int16_t> want_ends = want_double;
  const double kEnds[][2] = {{1.0, 32767},
                             {-1.0, -32768},
                             {2.0, 32767},
                             {-1e300, -32768},
                             {0x1.fffffffffffffp-2 / 32768.0, 0},  // just below a half
                             {-0.5 / 32768.0, 0}};                 // a half, up
  for (std::size_t k = 0; k < std::size(kEnds); ++k) {
    ends_follow[k] = kEnds[k][0];
    want_ends[2 * k] = static_cast<int16_t>(kEnds[k][1]);
  }
  std::vector<int32_t> int_ends_lead = ints.lead;
  std::vector<int16_t> want_int_ends = want_int32;
  int_ends_lead[0] = std::numeric_limits<int32_t>::max();
  want_int_ends[1] = 32767;
  int_ends_lead[1] = std::numeric_limits<int32_t>::min();
  want_int_ends[3] = -32768;

  // Interleaved copies, and one shifted a byte off alignment.
  std::vector<double> interleaved_doubles(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    interleaved_doubles[2 * i] = doubles.follow[i];
    interleaved_doubles[2 * i + 1] = doubles.lead[i];
  }
  std::vector<unsigned char> unaligned(sizeof(double) * 2 * n + 1);
  std::memcpy(unaligned.data() + 1, interleaved_doubles.data(), sizeof(double) * 2 * n);
  std::vector<int16_t> reversed_source(source.rbegin(), source.rend());  // lead first, backwards
  std::vector<int16_t> doubled;                                          // every frame twice
  for (std::size_t i = 0; i < n; ++i) {
    doubled.insert(doubled.end(),
                   {source[2 * i], source[2 * i + 1], source[2 * i], source[2 * i + 1]});
  }

  using stereo_ratio::SampleType;
  const auto last = static_cast<std::ptrdiff_t>(2 * n - 1);
  struct Case {
    const char* name;
    stereo_ratio::SampleView view;
    const std::vector<int16_t>* want;
    const char* encoding;
  };
  const Case kCases[] = {
      {"doubles",
       {doubles.follow.data(), doubles.lead.data(), 8, 8, SampleType::kFloat64},
       &want_double,
       "64-bit float"},
      {"floats",
       {floats.follow.data(), floats.lead.data(), 4, 4, SampleType::kFloat32},
       &want_float,
       "32-bit float"},
      {"int32",
       {ints.follow.data(), ints.lead.data(), 4, 4, SampleType::kInt32},
       &want_int32,
       "32-bit PCM"},
      {"double ends",
       {ends_follow.data(), ends_lead.data(), 8, 8, SampleType::kFloat64},
       &want_ends,
       "64-bit float"},
      {"int32 ends",
       {ints.follow.data(), int_ends_lead.data(), 4, 4, SampleType::kInt32},
       &want_int_ends,
       "32-bit PCM"},
      {"interleaved doubles",
       {interleaved_doubles.data(), interleaved_doubles.data() + 1, 16, 16, SampleType::kFloat64},
       &want_double,
       "64-bit float"},
      {"unaligned doubles",
       {unaligned.data() + 1, unaligned.data() + 9, 16, 16, SampleType::kFloat64},
       &want_double,
       "64-bit float"},
      {"int16 frames",
       {source.data(), source.data() + 1, 4, 4, SampleType::kInt16},
       &source,
       "16-bit PCM"},
      {"int16 backwards",
       {reversed_source.data() + last, reversed_source.data() + last - 1, -4, -4,
        SampleType::kInt16},
       &source,
       "16-bit PCM"},
      {"int16 every other frame",
       {doubled.data(), doubled.data() + 1, 8, 8, SampleType::kInt16},
       &source,
       "16-bit PCM"},
  };
  Options options;
  options.set_checksums(true);
  options.set_convert_to_16_bit(true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Options plain = options;
    plain.set_convert_to_16_bit(false);
    const Measurement want = stereo_ratio::measure_frames(c.want->data(), n, plain);
    const Measurement got = stereo_ratio::measure_samples(c.view, n, options);
    expect_same(got, want);
    EXPECT_EQ(got.result().input().encoding(), c.encoding);
    EXPECT_EQ(got.result().input().converted(), c.view.type != SampleType::kInt16);
    EXPECT_EQ(got.result().input().format(), "memory");
    const Measurement refused = stereo_ratio::measure_samples(c.view, n, plain);
    EXPECT_EQ(refused.ok(), c.view.type == SampleType::kInt16);
  }

  // NaN and infinities are no samples: no conversion gives them a value
  // (never 0, never full scale), so the first is refused by frame and
  // channel, in the words a float file's get.
  const double kInf = std::numeric_limits<double>::infinity();
  struct NonFinite {
    std::size_t frame;
    bool in_lead;
    double value;
    const char* said;
  };
  const NonFinite kNonFinite[] = {
      {0, false, std::numeric_limits<double>::quiet_NaN(), "nan at frame 0, channel 0"},
      {n - 1, true, kInf, "inf at frame 4999, channel 1"},
      {70, true, -kInf, "-inf at frame 70, channel 1"},
  };
  for (const NonFinite& c : kNonFinite) {
    SCOPED_TRACE(c.said);
    std::vector<double> follow = doubles.follow, lead = doubles.lead;
    (c.in_lead ? lead : follow)[c.frame] = c.value;
    if (c.frame + 1 < n) (c.in_lead ? follow : lead)[c.frame + 1] = kInf;  // not the first
    const std::vector<float> follow_floats(follow.begin(), follow.end());
    const std::vector<float> lead_floats(lead.begin(), lead.end());
    const stereo_ratio::SampleView views[] = {
        {follow.data(), lead.data(), 8, 8, SampleType::kFloat64},
        {follow_floats.data(), lead_floats.data(), 4, 4, SampleType::kFloat32},
    };
    for (const stereo_ratio::SampleView& view : views) {
      const Measurement refused = stereo_ratio::measure_samples(view, n, options);
      EXPECT_EQ(refused.error().code(), stereo_ratio::ErrorCode::kInvalidInput);
      EXPECT_EQ(refused.error().message(),
                std::string("the samples hold ") + c.said +
                    ": NaN and infinities are no samples, so Options::convert_to_16_bit does "
                    "not take them (finite values beyond full scale, +-1.0, are clipped)");
    }
  }
}

// Standard input that never ends is left when the stop flag is raised.
TEST(Api, StopEndsAWaitOnStandardInput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved_stdin = dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  close(ends[0]);
  std::atomic<bool> stop{false};
  Options options;
  options.set_stop(&stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  const Measurement m = stereo_ratio::measure_file("-", options);  // the pipe stays open
  stopper.join();
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  close(ends[1]);
  EXPECT_EQ(m.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(m.error().message(), "-: cancelled");
}

// A raised stop flag ends the measurement at the next block of whichever pass
// is running (training, counting, coding), on one thread or several (eight
// spread the coding over the threads): the progress it reports afterwards
// moves on by two blocks' share at most.
TEST(Api, StopEndsTheMeasurementAtTheNextBlockOfEveryPass) {
  constexpr int kBlocks = 20;  // of 65536 frames
  const std::vector<int16_t> frames =
      testing_support::interleaved(testing_support::noise_frames(kBlocks << 16, 3000, 5));
  // The coding pass reports 3/5 of the work over kBlocks blocks; one of two
  // training or counting threads 1/5 over half of them.
  constexpr double kTwoBlocks = 2 * 0.6 / kBlocks;
  for (const int threads : {1, 2, 8}) {
    for (const double at : {0.0, 0.1, 0.3, 0.5, 0.9}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, stopped at " << at);
      std::atomic<bool> stop{false};
      double stopped_at = -1.0;
      double last = 0.0;
      Options options;
      options.set_threads(threads);
      options.set_stop(&stop);
      options.set_progress([&](double share) {
        last = share;
        if (share >= at && stopped_at < 0.0) {
          stopped_at = share;
          stop = true;
        }
      });
      const Measurement m = stereo_ratio::measure_frames(frames.data(), frames.size() / 2, options);
      EXPECT_EQ(m.error().code(), ErrorCode::kCancelled);
      EXPECT_EQ(m.error().message(), "cancelled");
      EXPECT_GE(stopped_at, at);
      EXPECT_LE(last - stopped_at, kTwoBlocks);
    }
  }
}

}  // namespace
