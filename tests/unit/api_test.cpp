// api_test.cpp - the public API: every way in gives the same figures, at once in several threads
// too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"

namespace {

using stereo_ratio::ErrorCode;
using stereo_ratio::Measurement;
using stereo_ratio::Options;
using testing_support::Frame;

const std::string kVectors = VECTORS_DIR;

// Interleaved (follow, lead) samples of a file in the raw layout.
std::vector<int16_t> frames_of(const std::string& file_bytes) {
  std::vector<int16_t> frames((file_bytes.size() - 64000) / 4 * 2);
  std::memcpy(frames.data(), file_bytes.data() + 64000, frames.size() * sizeof frames[0]);
  return frames;
}

// Everything a measurement reports, bit for bit.
void expect_same(const Measurement& got, const Measurement& want) {
  ASSERT_TRUE(got.ok()) << got.error.message;
  ASSERT_TRUE(want.ok()) << want.error.message;
  EXPECT_EQ(got.result.frames, want.result.frames);
  const stereo_ratio::ChannelResult* got_channels[] = {&got.result.lead, &got.result.follow};
  const stereo_ratio::ChannelResult* want_channels[] = {&want.result.lead, &want.result.follow};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "lead" : "follow");
    const stereo_ratio::ChannelResult& g = *got_channels[c];
    const stereo_ratio::ChannelResult& w = *want_channels[c];
    EXPECT_EQ(g.stream_bytes, w.stream_bytes);
    EXPECT_EQ(g.ratio, w.ratio);
    EXPECT_EQ(g.verified, w.verified);
    EXPECT_EQ(g.mismatch_index, w.mismatch_index);
    EXPECT_EQ(g.defect, w.defect);
    ASSERT_EQ(g.coefficients.size(), w.coefficients.size());
    EXPECT_EQ(std::memcmp(g.coefficients.data(), w.coefficients.data(),
                          g.coefficients.size() * sizeof(double)),
              0);
    EXPECT_EQ(g.residual_crc32, w.residual_crc32);
    EXPECT_EQ(g.stream_crc32, w.stream_crc32);
  }
  for (std::size_t j = 0; j < want.result.model.size(); ++j) {
    EXPECT_EQ(got.result.model[j].visits, want.result.model[j].visits) << j;
  }
}

TEST(Api, EveryWayInGivesTheSameFigures) {
  const std::string path = kVectors + "/n20000_sine_correlated.raw";
  const std::string file = testing_support::read_file(path);
  const std::vector<int16_t> frames = frames_of(file);
  const std::size_t n = frames.size() / 2;
  std::vector<int16_t> follow(n), lead(n);
  for (std::size_t i = 0; i < n; ++i) {
    follow[i] = frames[2 * i];
    lead[i] = frames[2 * i + 1];
  }
  Options options;
  options.checksums = true;
  const Measurement want = stereo_ratio::measure_file(path, options);
  ASSERT_TRUE(want.ok()) << want.error.message;
  EXPECT_EQ(want.result.follow.verified, 19996);
  EXPECT_EQ(want.result.input.name, path);
  EXPECT_EQ(want.result.input.format, "raw");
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
    picked.follow_channel = pick.follow_channel;
    picked.lead_channel = pick.lead_channel;
    picked.swap_channels = pick.swap;
    const Measurement ways[] = {
        stereo_ratio::measure_frames(frames.data(), n, picked),
        stereo_ratio::measure_channels(follow.data(), lead.data(), n, picked),
        stereo_ratio::measure_file_bytes(file.data(), file.size(), "x.raw", picked),
    };
    for (const Measurement& got : ways) {
      expect_same(got, pick.exchanged ? swapped : want);
      EXPECT_EQ(got.result.input.follow_channel, pick.exchanged ? 1 : 0);
      EXPECT_EQ(got.result.input.lead_channel, pick.exchanged ? 0 : 1);
    }
  }
}

TEST(Api, RawHeaderOfAnySizeIsSkipped) {
  // Frames that fill no header's bytes evenly: an offset off by one byte, or by a
  // frame, changes the figures.
  const std::string path = kVectors + "/n3000_pair.raw";
  const std::vector<int16_t> frames = frames_of(testing_support::read_file(path));
  const std::size_t n = frames.size() / 2;
  Options options;
  options.checksums = true;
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
    options.raw_header_bytes = header;
    for (const stereo_ratio::InputKind kind :
         {stereo_ratio::InputKind::kAuto, stereo_ratio::InputKind::kRaw}) {
      options.input = kind;
      const Measurement from_disk = stereo_ratio::measure_file(file_path, options);
      expect_same(from_disk, want);
      expect_same(stereo_ratio::measure_file_bytes(file.data(), file.size(), "x.raw", options),
                  want);
      EXPECT_EQ(from_disk.result.input.format_description,
                header == 0 ? "signed 16-bit little-endian frames, no header"
                            : "signed 16-bit little-endian frames after a " +
                                  std::to_string(header) + "-byte header");
    }
    // One byte short of two frames after the header is too short.
    const Measurement short_file = stereo_ratio::measure_file_bytes(
        file.data(), static_cast<std::size_t>(header) + 7, "short.raw", options);
    EXPECT_EQ(short_file.error.code, ErrorCode::kInvalidInput);
    EXPECT_NE(short_file.error.message.find(std::to_string(header + 8) + " bytes)"),
              std::string::npos)
        << short_file.error.message;
  }
  options.raw_header_bytes = -1;
  const Measurement negative = stereo_ratio::measure_frames(frames.data(), n, options);
  EXPECT_EQ(negative.error.code, ErrorCode::kInvalidArgument);
  EXPECT_EQ(negative.error.message,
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
  options.checksums = true;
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
  one.threads = 1;
  one.checksums = true;
  const Measurement want = stereo_ratio::measure_file(path, one);
  for (const int threads : {0, 2, 3}) {
    SCOPED_TRACE(threads);
    Options options = one;
    options.threads = threads;
    expect_same(stereo_ratio::measure_file(path, options), want);
  }
}

TEST(Api, ProgressRisesToOne) {
  const std::vector<Frame> frames = testing_support::noise_frames(200000, 3000, 7);
  const std::vector<int16_t> interleaved = testing_support::interleaved(frames);
  std::vector<double> shares;
  Options options;
  options.progress = [&shares](double share) { shares.push_back(share); };
  ASSERT_TRUE(stereo_ratio::measure_frames(interleaved.data(), frames.size(), options).ok());
  ASSERT_GE(shares.size(), 3u);
  for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]) << i;
  EXPECT_GE(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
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
    options.threads = 1;
    options.progress = [&](double share) {
      if (share > 0.25) (as_channels ? lead[100000] : interleaved[200001]) ^= 1;
    };
    const Measurement m =
        as_channels
            ? stereo_ratio::measure_channels(follow.data(), lead.data(), frames.size(), options)
            : stereo_ratio::measure_frames(interleaved.data(), frames.size(), options);
    EXPECT_EQ(m.error.code, ErrorCode::kCannotRead);
    EXPECT_EQ(m.error.message, "the samples changed while they were being measured");
  }
}

TEST(Api, ProblemsComeBackAsErrorsNamingTheInput) {
  const int16_t two_frames[] = {1, 2, 3, 4};
  Options same_twice;
  same_twice.follow_channel = same_twice.lead_channel = 0;
  Options one_named;
  one_named.follow_channel = 1;
  Options negative_threads;
  negative_threads.threads = -1;
  struct Case {
    Measurement measurement;
    ErrorCode code;
    const char* message;
  };
  const Case kCases[] = {
      {stereo_ratio::measure_frames(two_frames, 1), ErrorCode::kInvalidInput,
       "too short: 1 frames; a recording needs at least 2"},
      {stereo_ratio::measure_frames(nullptr, 5), ErrorCode::kInvalidArgument,
       "frames is a null pointer"},
      {stereo_ratio::measure_frames(two_frames, 2, same_twice), ErrorCode::kInvalidArgument,
       "channels 1,1 asked for, but the recording has 2: give 1,2 or 2,1"},
      {stereo_ratio::measure_frames(two_frames, 2, one_named), ErrorCode::kInvalidArgument,
       "channels 2,0 asked for, but the recording has 2: give 1,2 or 2,1"},
      {stereo_ratio::measure_frames(two_frames, 2, negative_threads), ErrorCode::kInvalidArgument,
       "threads is -1; give 0 for as many as the process may run on"},
      {stereo_ratio::measure_file(kVectors + std::string("/n0002_tiny_noise.raw\0x", 23)),
       ErrorCode::kInvalidArgument, "the file name holds a NUL byte"},
      {stereo_ratio::measure_file("/nonexistent/x.raw"), ErrorCode::kCannotRead,
       "/nonexistent/x.raw: cannot open: No such file or directory"},
      {stereo_ratio::measure_file_bytes("RIFF....WAVE", 12, "bad.wav"), ErrorCode::kCannotRead,
       "bad.wav: begins like a WAV file but cannot be decoded: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.measurement.error.code, c.code);
    EXPECT_EQ(c.measurement.error.message.rfind(c.message, 0), 0u) << c.measurement.error.message;
  }
  EXPECT_STREQ(stereo_ratio::error_code_name(ErrorCode::kCannotRead), "cannot read");
}

}  // namespace
