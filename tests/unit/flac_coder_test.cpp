// flac_coder_test.cpp - the reference coder gives the flac program's frames byte for byte, shares
// them among the segments as it says, and reports what it cannot do.
#include "lib/peer/flac_coder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/peer/flac_coder_internal.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using peer::Figures;
using peer::FlacSettings;
using stereo_ratio::ErrorCode;
using testing_support::Frame;

// The flac program on PATH, or "" where it is not installed.
std::string flac_program() {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (const std::string& directory : testing_support::split(directories, ':')) {
    const std::string candidate = (directory.empty() ? "." : directory) + "/flac";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// What follows the "fLaC" marker and the metadata blocks of a FLAC file: its
// frames. Each block has a 4-byte header: bit 7 of the first byte marks the
// last block, and the low 24 bits give the length of the body that follows.
std::string frames_of_flac_file(const std::string& file) {
  EXPECT_EQ(file.substr(0, 4), "fLaC");
  std::size_t at = 4;
  bool last = false;
  while (!last && at + 4 <= file.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(file[at + k]); };
    last = (byte(0) & 0x80) != 0;
    at += 4 + ((std::size_t{byte(1)} << 16) | (std::size_t{byte(2)} << 8) | byte(3));
  }
  EXPECT_TRUE(last) << "no last metadata block";
  return at <= file.size() ? file.substr(at) : "";
}

// The frames' bytes as the encoder wrote them, one entry per write.
struct Captured {
  std::string bytes;
  std::vector<std::size_t> sizes;
};

void capture(void* context, const uint8_t* bytes, std::size_t size) {
  auto& captured = *static_cast<Captured*>(context);
  captured.bytes.append(reinterpret_cast<const char*>(bytes), size);
  captured.sizes.push_back(size);
}

// Codes frames with the coder, given in pieces of uneven length (the blocks
// given must not matter), as interleaved samples or as two channels.
peer::Failure code(const std::vector<Frame>& frames, const FlacSettings& settings, bool as_channels,
                   Figures& figures, Captured* captured = nullptr) {
  peer::FlacCoder coder;
  if (captured != nullptr) peer::detail::Access::set_frame_sink(coder, capture, captured);
  if (peer::Failure failure = coder.start(settings); failure.failed()) return failure;
  const std::vector<int16_t> interleaved = testing_support::interleaved(frames);
  std::vector<int32_t> follow, lead;
  for (const Frame& frame : frames) {
    follow.push_back(frame.follow);
    lead.push_back(frame.lead);
  }
  const auto n = static_cast<int64_t>(frames.size());
  for (int64_t first = 0, piece = 1; first < n; first += piece, piece = piece * 3 + 1000) {
    piece = std::min(piece, n - first);
    const peer::Failure failure =
        as_channels ? coder.add_channels(follow.data() + first, lead.data() + first, piece)
                    : coder.add_frames(interleaved.data() + 2 * first, piece);
    if (failure.failed()) return failure;
  }
  return coder.finish(figures);
}

std::vector<Frame> identical_channels(int count) {
  std::vector<Frame> frames = testing_support::music_like_frames(count);
  for (Frame& frame : frames) frame.lead = frame.follow;
  return frames;
}

std::vector<Frame> reference_recording_frames(const std::string& name) {
  return testing_support::recording_frames(
      testing_support::read_file(std::string(VECTORS_DIR) + "/" + name + ".raw"));
}

struct ProgramCase {
  const char* name;
  int level;
  int sample_rate;
  std::vector<Frame> frames;
  int block_size;  // FLAC's at the level
};

TEST(FlacCoder, FramesAreTheFlacProgramsForTheSameSamplesAndLevel) {
  const std::string flac = flac_program();
  if (flac.empty()) GTEST_SKIP() << "the flac program is not installed (Debian: flac)";
  const std::vector<ProgramCase> cases = {
      {"real drums, level 8", 8, 44100,
       reference_recording_frames("real_drums_mono_both_channels_n256071"), 4096},
      {"odd length at 48 kHz, level 5", 5, 48000, testing_support::noise_frames(20001, 3000, 3),
       4096},
      {"fewer frames than one block, 8 kHz", 8, 8000, testing_support::music_like_frames(1000),
       4096},
      {"loud tones, level 0 at 22.05 kHz", 0, 22050,
       testing_support::sine_frames(5003, 32767.0, -30000.0, 41.7), 1152},
      {"identical channels (FLAC's side channel)", 8, 44100, identical_channels(9000), 4096},
      // Outside FLAC's streamable subset: coded as flac --lax codes it.
      {"88201 Hz", 8, 88201, testing_support::music_like_frames(7000), 4096},
  };
  testing_support::TempDir dir;
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir.file("in.wav"), flac_file = dir.file("out.flac");
    testing_support::write_file(wav, testing_support::wav_bytes(c.frames, c.sample_rate));
    std::vector<std::string> args = {"-" + std::to_string(c.level), "--no-padding", "-s", "-f"};
    if (c.sample_rate == 88201) args.push_back("--lax");
    args.insert(args.end(), {"-o", flac_file, wav});
    const testing_support::ToolRun run = testing_support::run_tool(flac, args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string expected = frames_of_flac_file(testing_support::read_file(flac_file));
    const auto n = static_cast<int64_t>(c.frames.size());

    FlacSettings settings;
    settings.level = c.level;
    settings.sample_rate = c.sample_rate;
    settings.frames = n;
    for (const bool as_channels : {false, true}) {
      SCOPED_TRACE(as_channels ? "two channels" : "interleaved");
      Figures figures;
      Captured captured;
      ASSERT_FALSE(code(c.frames, settings, as_channels, figures, &captured).failed());
      EXPECT_EQ(captured.bytes.size(), expected.size());
      EXPECT_TRUE(captured.bytes == expected) << "the frames differ from the flac program's";
      EXPECT_EQ(figures.bytes, expected.size());
      EXPECT_EQ(figures.library, "libFLAC");
      EXPECT_EQ(figures.version, FLAC_VERSION_STRING_FOR_TESTS);
      EXPECT_EQ(figures.setting, std::to_string(c.level));
      // One write per frame, each beginning with the sync code of a stream of
      // fixed block size, every block full but the last.
      ASSERT_EQ(figures.blocks.size(), captured.sizes.size());
      ASSERT_EQ(figures.blocks.size(),
                static_cast<std::size_t>((n + c.block_size - 1) / c.block_size));
      std::size_t at = 0;
      for (std::size_t f = 0; f < figures.blocks.size(); ++f) {
        const peer::CodedBlock& frame = figures.blocks[f];
        EXPECT_EQ(frame.bytes, captured.sizes[f]);
        EXPECT_EQ(captured.bytes.compare(at, 2, "\xFF\xF8"), 0) << "frame " << f;
        at += frame.bytes;
        const int64_t samples =
            std::min<int64_t>(c.block_size, n - int64_t{c.block_size} * static_cast<int64_t>(f));
        EXPECT_EQ(frame.samples, samples) << "frame " << f;
      }
      EXPECT_EQ(figures.bits_per_value,
                8.0 * static_cast<double>(expected.size()) / (2.0 * static_cast<double>(n)));
      EXPECT_EQ(figures.ratio,
                static_cast<double>(expected.size()) / (4.0 * static_cast<double>(n)));
    }
  }
}

// A frame's bytes go to the segments it spans in proportion to its samples,
// each share the exact quotient rounded once: 477 * 1000 / 1808 rounds to
// 263.8274336283186, where 477 * (1000 / 1808) and (477 / 1808) * 1000 give
// other doubles.
TEST(FlacCoder, SharesAFramesBytesAmongTheSegmentsItSpans) {
  peer::SegmentShares shares;
  shares.start(10000, 3000);     // segments 0..2999, 3000..5999, 6000..8999, 9000..9999
  shares.add_block(1000, 4096);  // 3000 samples in the first segment, 1096 in the second
  shares.add_block(999, 4096);   // 1904 in the second, 2192 in the third
  shares.add_block(477, 1808);   // 808 in the third, 1000 in the last
  const std::vector<double> expected = {
      732.421875,         // 1000 * 3000 / 4096
      731.95703125,       // 1000 * 1096 / 4096 + 999 * 1904 / 4096
      747.7936601216815,  // 999 * 2192 / 4096 + 477 * 808 / 1808
      263.8274336283186,  // 477 * 1000 / 1808
  };
  const std::vector<double> segments = shares.take();
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t s = 0; s < segments.size(); ++s) EXPECT_EQ(segments[s], expected[s]) << s;

  peer::SegmentShares none;
  none.start(10000, 0);
  none.add_block(1000, 4096);
  EXPECT_TRUE(none.take().empty());
}

TEST(FlacCoder, SegmentsOfTheCodedRecordingHoldItsFramesBytes) {
  const std::vector<Frame> frames = testing_support::music_like_frames(20001);
  FlacSettings settings;
  settings.sample_rate = 44100;
  settings.frames = 20001;
  // Segments of one FLAC block each: every segment holds one frame whole.
  settings.segment_frames = 4096;
  Figures aligned;
  ASSERT_FALSE(code(frames, settings, false, aligned).failed());
  ASSERT_EQ(aligned.segment_bytes.size(), 5u);
  for (std::size_t s = 0; s < 5; ++s) {
    EXPECT_EQ(aligned.segment_bytes[s], aligned.blocks[s].bytes) << s;
  }
  // One segment longer than the recording: all of it.
  settings.segment_frames = 1 << 30;
  Figures whole;
  ASSERT_FALSE(code(frames, settings, false, whole).failed());
  ASSERT_EQ(whole.segment_bytes.size(), 1u);
  EXPECT_EQ(whole.segment_bytes[0], static_cast<double>(whole.bytes));
  // Segments across frames: as many as the timeline has, the last one short,
  // adding up to the bytes in all but for the shares' roundings.
  settings.segment_frames = 1000;
  Figures cut;
  ASSERT_FALSE(code(frames, settings, true, cut).failed());
  ASSERT_EQ(cut.segment_bytes.size(), 21u);
  double sum = 0.0;
  for (const double bytes : cut.segment_bytes) sum += bytes;
  EXPECT_NEAR(sum, static_cast<double>(cut.bytes), 1e-9 * static_cast<double>(cut.bytes));
  EXPECT_EQ(cut.bytes, whole.bytes);
  // The last segment, frame 20000 alone, holds a share of the last FLAC frame (frames 16384 ..).
  const peer::CodedBlock& last = cut.blocks.back();
  EXPECT_EQ(cut.segment_bytes[20],
            static_cast<double>(last.bytes) / static_cast<double>(last.samples));
}

TEST(FlacCoder, RefusesWhatItCannotCodeAndStopsWhenAsked) {
  const std::vector<Frame> frames = testing_support::music_like_frames(5000);
  std::atomic<bool> stop{true};
  struct Refused {
    const char* name;
    std::function<void(FlacSettings&)> change;
    ErrorCode code;
    const char* says;  // a part of the message
  };
  const std::vector<Refused> refused = {
      {"level -1", [](FlacSettings& s) { s.level = -1; }, ErrorCode::kInvalidArgument,
       "compression levels are 0 to 8, not -1"},
      {"level 9", [](FlacSettings& s) { s.level = 9; }, ErrorCode::kInvalidArgument, "not 9"},
      {"sample rate 0", [](FlacSettings& s) { s.sample_rate = 0; }, ErrorCode::kInvalidArgument,
       "not 0 Hz"},
      {"sample rate 1048576", [](FlacSettings& s) { s.sample_rate = 1048576; },
       ErrorCode::kInvalidArgument, "not 1048576 Hz"},
      {"no frames", [](FlacSettings& s) { s.frames = 0; }, ErrorCode::kInvalidArgument, "not 0"},
      {"fewer frames given than started for", [](FlacSettings& s) { s.frames = 5001; },
       ErrorCode::kInvalidArgument, "given 5000 frames of the 5001"},
      {"more frames given than started for", [](FlacSettings& s) { s.frames = 4999; },
       ErrorCode::kInvalidArgument, "more frames given"},
      {"stopped", [&stop](FlacSettings& s) { s.stop = &stop; }, ErrorCode::kCancelled, "cancelled"},
  };
  FlacSettings good;
  good.sample_rate = 44100;
  good.frames = 5000;
  for (const Refused& r : refused) {
    for (const bool as_channels : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (as_channels ? ", two channels" : ", interleaved"));
      FlacSettings settings = good;
      r.change(settings);
      Figures figures;
      const peer::Failure failure = code(frames, settings, as_channels, figures);
      EXPECT_EQ(failure.code, r.code) << failure.message;
      EXPECT_NE(failure.message.find(r.says), std::string::npos) << failure.message;
      EXPECT_EQ(figures.bytes, 0u);
    }
  }
  // Stopped between blocks: the frames so far are dropped, the figures never come.
  std::atomic<bool> later{false};
  FlacSettings stopped_later = good;
  stopped_later.stop = &later;
  peer::FlacCoder coder;
  ASSERT_FALSE(coder.start(stopped_later).failed());
  const std::vector<int16_t> samples = testing_support::interleaved(frames);
  ASSERT_FALSE(coder.add_frames(samples.data(), 4500).failed());
  later = true;
  EXPECT_EQ(coder.add_frames(samples.data() + 9000, 500).code, ErrorCode::kCancelled);
  Figures none;
  EXPECT_EQ(coder.finish(none).code, ErrorCode::kCancelled);
  EXPECT_EQ(none.bytes, 0u);

  // A value that 16 bits do not hold, in the channels' form.
  std::vector<int32_t> follow(5000, 0), lead(5000, 0);
  lead[4321] = 32768;
  Figures figures;
  const peer::Failure wide = peer::code_with_flac(follow.data(), lead.data(), good, figures);
  EXPECT_EQ(wide.code, ErrorCode::kInvalidArgument);
  EXPECT_NE(wide.message.find("32768"), std::string::npos) << wide.message;
  EXPECT_NE(wide.message.find("4321"), std::string::npos) << wide.message;
  lead[4321] = -32769;
  EXPECT_EQ(peer::code_with_flac(follow.data(), lead.data(), good, figures).code,
            ErrorCode::kInvalidArgument);
  lead[4321] = -32768;
  EXPECT_FALSE(peer::code_with_flac(follow.data(), lead.data(), good, figures).failed());
}

// Coders share nothing: several at once, as beside a measurement, give what each gives alone.
TEST(FlacCoder, CodersInSeveralThreadsAtOnceGiveTheirOwnFigures) {
  const std::vector<std::vector<Frame>> recordings = {
      testing_support::music_like_frames(30000), testing_support::noise_frames(30000, 500, 9),
      identical_channels(30000), testing_support::sine_frames(30000, 20000.0, 100.0, 300.0)};
  FlacSettings settings;
  settings.sample_rate = 44100;
  settings.frames = 30000;
  settings.segment_frames = 777;
  std::vector<Figures> alone(recordings.size()), together(recordings.size());
  for (std::size_t r = 0; r < recordings.size(); ++r) {
    ASSERT_FALSE(code(recordings[r], settings, false, alone[r]).failed());
  }
  std::vector<std::thread> threads;
  std::vector<peer::Failure> failures(recordings.size());
  for (std::size_t r = 0; r < recordings.size(); ++r) {
    threads.emplace_back(
        [&, r] { failures[r] = code(recordings[r], settings, r % 2 == 1, together[r]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t r = 0; r < recordings.size(); ++r) {
    SCOPED_TRACE(r);
    ASSERT_FALSE(failures[r].failed()) << failures[r].message;
    EXPECT_EQ(together[r].bytes, alone[r].bytes);
    EXPECT_EQ(together[r].segment_bytes, alone[r].segment_bytes);
  }
  EXPECT_NE(alone[0].bytes, alone[1].bytes);
}

}  // namespace
