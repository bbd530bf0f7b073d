// peer_test.cpp - the reference coders give the flac and wavpack programs' frames and blocks byte
// for byte, share them among the segments as they say, and report what they cannot do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/peer/flac_coder.h"
#include "lib/peer/peer_internal.h"
#include "lib/peer/wavpack_coder.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using common::ErrorCode;
using peer::Figures;
using peer::FlacSettings;
using peer::WavpackMode;
using peer::WavpackSettings;
using testing_support::Frame;

using testing_support::program_on_path;

using testing_support::frames_of_flac_file;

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

// The bytes of a WavPack block that count: all but the sub-blocks holding the
// original file's header (id 0x21), trailer (0x22), other formats' header
// and trailer (0x23, 0x24) and extension (0x28). The block's size follows
// "wvpk"; each sub-block is an id byte (its low 6 bits; 0x80: a 3-byte size),
// a size in 16-bit words, then its data. Also adds the block's samples.
std::size_t counted_bytes_of_wavpack_block(const std::string& block, int64_t& samples) {
  const auto byte = [&](std::size_t k) { return std::size_t{static_cast<uint8_t>(block[k])}; };
  samples += static_cast<int64_t>(byte(20) | byte(21) << 8 | byte(22) << 16 | byte(23) << 24);
  std::size_t counted = block.size();
  for (std::size_t at = 32; at < block.size();) {
    const bool large = (byte(at) & 0x80) != 0;
    const std::size_t words =
        large ? byte(at + 1) | byte(at + 2) << 8 | byte(at + 3) << 16 : byte(at + 1);
    const std::size_t length = (large ? 4 : 2) + 2 * words;
    const std::size_t id = byte(at) & 0x3f;
    if ((id >= 0x21 && id <= 0x24) || id == 0x28) counted -= length;
    at += length;
  }
  return counted;
}

// A WavPack file's blocks, each "wvpk" and the size of the rest.
std::vector<std::string> blocks_of_wavpack_file(const std::string& file) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at + 8 <= file.size();) {
    EXPECT_EQ(file.substr(at, 4), "wvpk") << "at byte " << at;
    const auto byte = [&](std::size_t k) {
      return std::size_t{static_cast<uint8_t>(file[at + k])};
    };
    const std::size_t size = 8 + (byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24);
    blocks.push_back(file.substr(at, size));
    at += size;
  }
  return blocks;
}

// Codes frames with a coder, given in pieces of uneven length (the blocks
// given must not matter), as interleaved samples or as two channels.
template <typename Coder, typename Settings>
peer::Failure code_with(const std::vector<Frame>& frames, const Settings& settings,
                        bool as_channels, Figures& figures, Captured* captured = nullptr) {
  Coder coder;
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

peer::Failure code(const std::vector<Frame>& frames, const FlacSettings& settings, bool as_channels,
                   Figures& figures, Captured* captured = nullptr) {
  return code_with<peer::FlacCoder>(frames, settings, as_channels, figures, captured);
}
peer::Failure code(const std::vector<Frame>& frames, const WavpackSettings& settings,
                   bool as_channels, Figures& figures, Captured* captured = nullptr) {
  return code_with<peer::WavpackCoder>(frames, settings, as_channels, figures, captured);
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
  const std::string flac = program_on_path("flac");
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

struct WavpackCase {
  const char* name;
  WavpackMode mode;
  const char* option;  // the wavpack program's
  int sample_rate;
  std::vector<Frame> frames;
};

TEST(WavpackCoder, BlocksAreTheWavpackProgramsForTheSameSamplesAndMode) {
  const std::string wavpack = program_on_path("wavpack");
  if (wavpack.empty()) GTEST_SKIP() << "the wavpack program is not installed (Debian: wavpack)";
  const std::vector<WavpackCase> cases = {
      {"real drums, -hh", WavpackMode::kVeryHigh, "-hh", 44100,
       reference_recording_frames("real_drums_mono_both_channels_n256071")},
      {"odd length at 48 kHz, -h", WavpackMode::kHigh, "-h", 48000,
       testing_support::noise_frames(20001, 3000, 3)},
      {"fewer frames than one block, 8 kHz, -f", WavpackMode::kFast, "-f", 8000,
       testing_support::music_like_frames(1000)},
      // A rate WavPack's block header has no code for: a sub-block gives it.
      {"88201 Hz, normal", WavpackMode::kNormal, nullptr, 88201,
       testing_support::music_like_frames(7000)},
      {"identical channels, -hh", WavpackMode::kVeryHigh, "-hh", 44100, identical_channels(9000)},
  };
  testing_support::TempDir dir;
  for (const WavpackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir.file("in.wav"), wv = dir.file("out.wv");
    testing_support::write_file(wav, testing_support::wav_bytes(c.frames, c.sample_rate));
    // -r: the WAV file's header is not kept (the library writes its own, which does not count).
    std::vector<std::string> args = {"-q", "-y", "-r"};
    if (c.option != nullptr) args.push_back(c.option);
    args.insert(args.end(), {wav, "-o", wv});
    const testing_support::ToolRun run = testing_support::run_tool(wavpack, args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string file = testing_support::read_file(wv);
    const std::vector<std::string> expected_blocks = blocks_of_wavpack_file(file);
    const auto n = static_cast<int64_t>(c.frames.size());

    WavpackSettings settings;
    settings.mode = c.mode;
    settings.sample_rate = c.sample_rate;
    settings.frames = n;
    for (const bool as_channels : {false, true}) {
      SCOPED_TRACE(as_channels ? "two channels" : "interleaved");
      Figures figures;
      Captured captured;
      ASSERT_FALSE(code(c.frames, settings, as_channels, figures, &captured).failed());
      EXPECT_EQ(captured.bytes.size(), file.size());
      EXPECT_TRUE(captured.bytes == file) << "the blocks differ from the wavpack program's";
      EXPECT_EQ(figures.library, "libwavpack");
      EXPECT_EQ(figures.version, WAVPACK_VERSION_STRING_FOR_TESTS);
      EXPECT_EQ(figures.setting, peer::wavpack_mode_name(c.mode));
      ASSERT_EQ(figures.blocks.size(), expected_blocks.size());
      uint64_t counted = 0;
      int64_t samples = 0;
      for (std::size_t b = 0; b < expected_blocks.size(); ++b) {
        int64_t block_samples = 0;
        const std::size_t block_counted =
            counted_bytes_of_wavpack_block(expected_blocks[b], block_samples);
        EXPECT_EQ(figures.blocks[b].bytes, block_counted) << "block " << b;
        EXPECT_EQ(figures.blocks[b].samples, block_samples) << "block " << b;
        counted += block_counted;
        samples += block_samples;
      }
      EXPECT_EQ(samples, n);
      EXPECT_EQ(figures.bytes, counted);
      EXPECT_LT(figures.bytes, file.size());  // the header the library wrote does not count
      EXPECT_EQ(figures.ratio, static_cast<double>(counted) / (4.0 * static_cast<double>(n)));
    }
  }
}

// A block's bytes go to the segments it spans in proportion to its samples,
// each share the exact quotient rounded once: 477 * 1000 / 1808 rounds to
// 263.8274336283186, where 477 * (1000 / 1808) and (477 / 1808) * 1000 give
// other doubles.
TEST(SegmentShares, ShareABlocksBytesAmongTheSegmentsItSpans) {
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

TEST(SegmentShares, OfACodedRecordingHoldItsBlocksBytes) {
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

  // WavPack's blocks the same way.
  WavpackSettings wavpack;
  wavpack.sample_rate = 44100;
  wavpack.frames = 20001;
  wavpack.segment_frames = 1 << 30;
  Figures wavpack_whole;
  ASSERT_FALSE(code(frames, wavpack, false, wavpack_whole).failed());
  ASSERT_EQ(wavpack_whole.segment_bytes.size(), 1u);
  EXPECT_EQ(wavpack_whole.segment_bytes[0], static_cast<double>(wavpack_whole.bytes));
  wavpack.segment_frames = 1000;
  Figures wavpack_cut;
  ASSERT_FALSE(code(frames, wavpack, true, wavpack_cut).failed());
  ASSERT_EQ(wavpack_cut.segment_bytes.size(), 21u);
  sum = 0.0;
  for (const double bytes : wavpack_cut.segment_bytes) sum += bytes;
  EXPECT_NEAR(sum, static_cast<double>(wavpack_cut.bytes),
              1e-9 * static_cast<double>(wavpack_cut.bytes));
}

// A setting a coder must refuse, how, and a part of what it says.
template <typename Settings>
struct Refused {
  const char* name;
  std::function<void(Settings&)> change;
  ErrorCode code;
  const char* says;
};

// Each row's change to good is refused, in both forms of input, and no figure comes.
template <typename Settings>
void expect_refused(const std::vector<Refused<Settings>>& refused, const Settings& good) {
  const std::vector<Frame> frames = testing_support::music_like_frames(5000);
  for (const Refused<Settings>& r : refused) {
    for (const bool as_channels : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (as_channels ? ", two channels" : ", interleaved"));
      Settings settings = good;
      r.change(settings);
      Figures figures;
      const peer::Failure failure = code(frames, settings, as_channels, figures);
      EXPECT_EQ(failure.code, r.code) << failure.message;
      EXPECT_NE(failure.message.find(r.says), std::string::npos) << failure.message;
      EXPECT_EQ(figures.bytes, 0u);
    }
  }
}

TEST(FlacCoder, RefusesWhatItCannotCodeAndStopsWhenAsked) {
  const std::vector<Frame> frames = testing_support::music_like_frames(5000);
  std::atomic<bool> stop{true};
  const std::vector<Refused<FlacSettings>> refused = {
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
  expect_refused(refused, good);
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

TEST(WavpackCoder, RefusesWhatItCannotCodeAndStopsWhenAsked) {
  const std::vector<Frame> frames = testing_support::music_like_frames(5000);
  std::atomic<bool> stop{true};
  const std::vector<Refused<WavpackSettings>> refused = {
      {"sample rate 0", [](WavpackSettings& s) { s.sample_rate = 0; }, ErrorCode::kInvalidArgument,
       "not 0 Hz"},
      {"no frames", [](WavpackSettings& s) { s.frames = 0; }, ErrorCode::kInvalidArgument, "not 0"},
      {"fewer frames given than started for", [](WavpackSettings& s) { s.frames = 5001; },
       ErrorCode::kInvalidArgument, "given 5000 frames of the 5001"},
      {"more frames given than started for", [](WavpackSettings& s) { s.frames = 4999; },
       ErrorCode::kInvalidArgument, "more frames given"},
      {"stopped", [&stop](WavpackSettings& s) { s.stop = &stop; }, ErrorCode::kCancelled,
       "cancelled"},
  };
  WavpackSettings good;
  good.sample_rate = 44100;
  good.frames = 5000;
  expect_refused(refused, good);
  std::vector<int32_t> follow, lead;
  for (const Frame& frame : frames) {
    follow.push_back(frame.follow);
    lead.push_back(frame.lead);
  }
  follow[4999] = -32769;
  Figures figures;
  const peer::Failure failure = peer::code_with_wavpack(follow.data(), lead.data(), good, figures);
  EXPECT_EQ(failure.code, ErrorCode::kInvalidArgument);
  EXPECT_NE(failure.message.find("-32769 (frame 4999)"), std::string::npos) << failure.message;
}

// Coders share nothing: several at once, as beside a measurement, give what each gives alone.
TEST(ReferenceCoders, InSeveralThreadsAtOnceGiveTheirOwnFigures) {
  const std::vector<std::vector<Frame>> recordings = {
      testing_support::music_like_frames(30000), testing_support::noise_frames(30000, 500, 9),
      identical_channels(30000), testing_support::sine_frames(30000, 20000.0, 100.0, 300.0)};
  // Job j codes recording j / 2 with FLAC (j even) or WavPack (j odd).
  const auto run = [&recordings](std::size_t job, Figures& figures) {
    const std::vector<Frame>& frames = recordings[job / 2];
    const bool as_channels = (job / 2) % 2 == 1;
    if (job % 2 == 0) {
      FlacSettings settings;
      settings.sample_rate = 44100;
      settings.frames = 30000;
      settings.segment_frames = 777;
      return code(frames, settings, as_channels, figures);
    }
    WavpackSettings settings;
    settings.sample_rate = 44100;
    settings.frames = 30000;
    settings.segment_frames = 777;
    return code(frames, settings, as_channels, figures);
  };
  const std::size_t jobs = 2 * recordings.size();
  std::vector<Figures> alone(jobs), together(jobs);
  for (std::size_t job = 0; job < jobs; ++job) ASSERT_FALSE(run(job, alone[job]).failed());
  std::vector<std::thread> threads;
  std::vector<peer::Failure> failures(jobs);
  for (std::size_t job = 0; job < jobs; ++job) {
    threads.emplace_back([&, job] { failures[job] = run(job, together[job]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t job = 0; job < jobs; ++job) {
    SCOPED_TRACE(job);
    ASSERT_FALSE(failures[job].failed()) << failures[job].message;
    EXPECT_EQ(together[job].bytes, alone[job].bytes);
    EXPECT_EQ(together[job].segment_bytes, alone[job].segment_bytes);
  }
  EXPECT_NE(alone[0].bytes, alone[2].bytes);
  EXPECT_NE(alone[0].bytes, alone[1].bytes);
}

}  // namespace
