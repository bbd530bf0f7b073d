// audio_input_test.cpp - audio files, standard input and channel choices give the raw twin's
// figures.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/audio_file.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using Json = nlohmann::json;
using testing_support::AudioLayout;
using testing_support::Frame;
using testing_support::music_like_frames;
using testing_support::recording_bytes;
using testing_support::run_tool;
using testing_support::RunSetup;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

const std::string kTool = STEREO_RATIO_BIN;

// Left is the follow channel, right the lead, as the tool reads a stereo file.
std::vector<int32_t> file_samples(const std::vector<Frame>& frames) {
  const std::vector<int16_t> samples = testing_support::interleaved(frames);
  return {samples.begin(), samples.end()};
}

std::vector<Frame> swapped(std::vector<Frame> frames) {
  for (Frame& frame : frames) std::swap(frame.lead, frame.follow);
  return frames;
}

// The run the tool gives for these frames in the raw layout.
ToolRun raw_twin_run(const TempDir& dir, const std::vector<Frame>& frames) {
  const std::string path = dir.file("twin.raw");
  write_file(path, recording_bytes(frames));
  return run_tool(kTool, {path});
}

void expect_same_run(const ToolRun& run, const ToolRun& twin) {
  EXPECT_EQ(run.out, twin.out);
  EXPECT_EQ(run.exit_status, twin.exit_status);
  EXPECT_EQ(run.err, twin.err);
  EXPECT_EQ(twin.out.size(), 56u) << "two ratio lines expected: " << twin.out;
}

TEST(AudioInput, SixteenBitFilesGiveTheirRawTwinsFigures) {
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  const ToolRun twin = raw_twin_run(dir, frames);
  struct Case {
    const char* name;
    int format;
  };
  const Case kCases[] = {
      {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
      {"lossless.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"big_endian.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    std::string problem;
    ASSERT_TRUE(
        testing_support::write_audio_file(path, {c.format, 2}, file_samples(frames), &problem))
        << problem;
    expect_same_run(run_tool(kTool, {path}), twin);
  }
}

TEST(AudioInput, TablesNameTheContainerEncodingRateAndDuration) {
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  std::vector<int32_t> deep;
  for (const int32_t sample : file_samples(frames)) deep.push_back(sample * 256);
  struct Case {
    const char* name;
    int format;
    const char* columns;  // sample_rate to converted, as TSV writes them
    const char* format_description;
  };
  // 3000 frames at 44.1 kHz: 0.0680272... seconds.
  const Case kCases[] = {
      {"plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "44100\t0.068027\tWAV\t16-bit PCM\tfalse",
       "WAV (Microsoft)"},
      {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
       "44100\t0.068027\tWAV\t16-bit PCM\tfalse", "WAVEX (Microsoft)"},
      {"deep.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "44100\t0.068027\tFLAC\t24-bit PCM\ttrue",
       "FLAC (Free Lossless Audio Codec)"},
      {"big_endian.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
       "44100\t0.068027\tAIFF\t16-bit PCM\tfalse", "AIFF (Apple/SGI)"},
  };
  std::vector<std::string> args = {"--convert", "--no-header"};
  for (const Case& c : kCases) {
    const std::string path = dir.file(c.name);
    const bool is_deep = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24;
    std::string problem;
    ASSERT_TRUE(testing_support::write_audio_file(path, {c.format, 2},
                                                  is_deep ? deep : file_samples(frames), &problem))
        << problem;
    args.push_back(path);
  }
  args.insert(args.begin(), {"-f", "tsv"});
  const ToolRun tsv = run_tool(kTool, args);
  args[1] = "jsonl";
  const ToolRun jsonl = run_tool(kTool, args);
  std::istringstream tsv_rows(tsv.out);
  std::istringstream json_rows(jsonl.out);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string row;
    ASSERT_TRUE(std::getline(tsv_rows, row)) << tsv.out;
    // The columns sample_rate, duration, container, encoding, converted: fields 10 to 14.
    std::istringstream fields(row);
    std::string field;
    std::string columns;
    for (int index = 0; std::getline(fields, field, '\t'); ++index) {
      if (index >= 10 && index <= 14) columns += (index == 10 ? "" : "\t") + field;
    }
    EXPECT_EQ(columns, c.columns) << row;
    ASSERT_TRUE(std::getline(json_rows, row)) << jsonl.out;
    const nlohmann::json json = nlohmann::json::parse(row);
    EXPECT_EQ(json["duration"].get<double>(), 3000.0 / 44100.0);
    EXPECT_EQ(json["sample_rate"], 44100);
    const nlohmann::json input = nlohmann::json::parse(
        run_tool(kTool, {"--analyze", "--convert", dir.file(c.name)}).out)["input"];
    EXPECT_EQ(input["format"], json["container"]);
    EXPECT_EQ(input["format_description"], c.format_description);
  }
}

TEST(AudioInput, RawRecordingWhoseHeaderBeginsLikeWaveNeedsRaw) {
  // Auto mode must not guess: a file that begins "RIFF" but is no WAV file
  // is refused with libsndfile's reason; --raw reads it in the raw layout.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  std::vector<uint8_t> bytes = recording_bytes(frames);
  const char kRiff[] = {'R', 'I', 'F', 'F'};
  std::copy(std::begin(kRiff), std::end(kRiff), bytes.begin());
  const std::string path = dir.file("riff_header.raw");
  write_file(path, bytes);

  const ToolRun refused = run_tool(kTool, {path});
  EXPECT_EQ(refused.exit_status, 66);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.rfind("stereo-ratio: " + path +
                                  ": begins like a WAV file but cannot be "
                                  "decoded: ",
                              0),
            0u)
      << refused.err;
  EXPECT_NE(refused.err.find("--raw"), std::string::npos) << refused.err;

  expect_same_run(run_tool(kTool, {"--raw", path}), raw_twin_run(dir, frames));
}

// floor(x + 0.5), clipped: the 16-bit value a conversion must give. x has
// few enough significant bits here that adding 0.5 is exact.
int16_t rounded_half_up(double x) {
  const double rounded = std::floor(x + 0.5);
  return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, rounded)));
}

TEST(AudioInput, OtherSampleFormatsAreRefusedUnlessConverted) {
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  // 24-bit samples around each 16-bit one, with exact halves (which round
  // up, toward positive), values just below halves, and the top value (which
  // rounds past 32767 and is clipped).
  std::vector<int32_t> deep;
  std::vector<float> floating;
  const int32_t kOffsets[] = {0, 128, -128, 127, -129, 37};
  int offset_index = 0;
  for (const int32_t sample : file_samples(frames)) {
    deep.push_back(sample * 256 + kOffsets[offset_index++ % 6]);
    floating.push_back(static_cast<float>((sample + 0.5 * (offset_index % 3 - 1)) / 32768.0));
  }
  deep[10] = 8388607;
  floating[10] = 1.0f;
  floating[11] = -1.5f;

  struct Case {
    const char* name;
    int format;
  };
  const Case kCases[] = {
      {"deep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool is_float = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    const std::string path = dir.file(c.name);
    std::string problem;
    ASSERT_TRUE(
        is_float ? testing_support::write_float_audio_file(path, {c.format, 2}, floating, &problem)
                 : testing_support::write_audio_file(path, {c.format, 2}, deep, &problem))
        << problem;

    const ToolRun refused = run_tool(kTool, {path});
    EXPECT_EQ(refused.exit_status, 65);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("is not 16-bit: convert it to 16 bits with --convert"),
              std::string::npos)
        << refused.err;

    std::vector<Frame> expected(frames.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto value = [&](std::size_t k) {
        return is_float ? rounded_half_up(static_cast<double>(floating[k]) * 32768.0)
                        : rounded_half_up(deep[k] / 256.0);
      };
      expected[i] = Frame{value(2 * i + 1), value(2 * i)};
    }
    // The same figures as the rounded samples in a raw file, and a note that says so.
    const ToolRun converted = run_tool(kTool, {"--convert", path});
    const ToolRun twin = raw_twin_run(dir, expected);
    EXPECT_EQ(converted.out, twin.out);
    EXPECT_EQ(converted.exit_status, twin.exit_status);
    EXPECT_EQ(converted.err, "stereo-ratio: " + path + ": note: measured after converting " +
                                 (is_float ? "32-bit float" : "24-bit PCM") +
                                 " to 16 bits (rounded to the nearest value, no dither)\n");
    // A half rounded the wrong way moves a residual by one and can leave every
    // stream's length, and so the ratios, as they were: the residuals' CRC-32 tells.
    stereo_ratio::Options checked;
    checked.set_convert_to_16_bit(true);
    checked.set_checksums(true);
    const std::vector<int16_t> rounded = testing_support::interleaved(expected);
    const stereo_ratio::Measurement got = stereo_ratio::measure_file(path, checked);
    const stereo_ratio::Measurement want =
        stereo_ratio::measure_frames(rounded.data(), expected.size(), checked);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.result().lead().residual_crc32(), want.result().lead().residual_crc32());
    EXPECT_EQ(got.result().follow().residual_crc32(), want.result().follow().residual_crc32());
  }
}

TEST(AudioInput, ChannelsArePickedAndSwapped) {
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  const std::vector<Frame> other = music_like_frames(3001);  // a third channel unlike both
  std::vector<int32_t> three;
  std::vector<int32_t> mono;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    three.insert(three.end(), {frames[i].lead, other[i + 1].follow, frames[i].follow});
    mono.push_back(frames[i].lead);
  }
  const std::string three_path = dir.file("three.wav");
  const std::string mono_path = dir.file("mono.wav");
  const std::string stereo_path = dir.file("stereo.wav");
  const std::string raw_path = dir.file("stereo.raw");
  const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  ASSERT_TRUE(testing_support::write_audio_file(three_path, {kWav16, 3}, three, nullptr));
  ASSERT_TRUE(testing_support::write_audio_file(mono_path, {kWav16, 1}, mono, nullptr));
  ASSERT_TRUE(
      testing_support::write_audio_file(stereo_path, {kWav16, 2}, file_samples(frames), nullptr));
  write_file(raw_path, recording_bytes(frames));

  // Every pair of channels, swapped or not, from raw and audio input: the
  // analysis gives the figures and checksums of the raw twin whose follow and
  // lead are the channels picked, and names them counted from 1.
  const TempDir twin_dir;
  const std::string twin_path = twin_dir.file("twin.raw");
  const std::string swapped_twin_path = twin_dir.file("swapped_twin.raw");
  write_file(twin_path, recording_bytes(frames));
  write_file(swapped_twin_path, recording_bytes(swapped(frames)));
  const ToolRun twin = run_tool(kTool, {"--analyze", twin_path});
  const ToolRun swapped_twin = run_tool(kTool, {"--analyze", swapped_twin_path});
  struct Input {
    std::string path;
    int channels;
    int follow_at;  // the file's channel that holds the twin's follow channel
    std::vector<std::string> pairs;
  };
  const Input kInputs[] = {
      {raw_path, 2, 1, {"", "1,2", "2,1"}},
      {stereo_path, 2, 1, {"", "1,2", "2,1"}},
      {three_path, 3, 3, {"3,1", "1,3"}},
  };
  for (const Input& input : kInputs) {
    for (const std::string& pair : input.pairs) {
      for (const bool swap : {false, true}) {
        std::vector<std::string> args = {"--analyze", input.path};
        if (!pair.empty()) args.push_back("--channels=" + pair);
        if (swap) args.push_back("--swap");
        SCOPED_TRACE(testing::Message() << input.path << " " << pair << (swap ? " --swap" : ""));
        int follow = pair.empty() ? 1 : pair[0] - '0';
        int lead = pair.empty() ? 2 : pair[2] - '0';
        if (swap) std::swap(follow, lead);
        const ToolRun& want_run = follow == input.follow_at ? twin : swapped_twin;

        const ToolRun run = run_tool(kTool, args);
        EXPECT_EQ(run.exit_status, want_run.exit_status);
        EXPECT_EQ(run.err, "");
        const Json got = Json::parse(run.out);
        const Json want = Json::parse(want_run.out);
        for (const char* field : {"frames", "lead", "follow", "model"}) {
          EXPECT_EQ(got[field], want[field]) << field;
        }
        EXPECT_EQ(got["input"]["channels"], input.channels);
        EXPECT_EQ(got["input"]["follow_channel"], follow);
        EXPECT_EQ(got["input"]["lead_channel"], lead);
      }
    }
  }

  struct Refusal {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Refusal kRefusals[] = {
      {{three_path}, 65, "3 channels: name the two to measure with --channels"},
      {{mono_path}, 65, "mono (1 channel)"},
      {{"--channels", "1,4", three_path}, 64, "channels 1,4 asked for, but the file has 3"},
      {{"--channels", "2,2", three_path}, 64, "must differ"},
  };
  for (const Refusal& c : kRefusals) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const ToolRun run = run_tool(kTool, c.args);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(AudioInput, FlacIsDecodedToTheEndOfItsAudioWhateverItsHeaderSays) {
  // A FLAC file's header gives the frame count. One written to a pipe gives
  // 0 frames (unknown); a damaged one may give fewer than it holds, or more:
  // 2^31 - 1 (8 GiB decoded) or even 2^36 - 1 (more than can be measured)
  // over 3000 real frames is refused for what it is, damaged, within a memory
  // limit far below the claim. Every file is decoded to the end of its audio:
  // never measured as a prefix of it.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  const ToolRun twin = raw_twin_run(dir, frames);
  const std::string path = dir.file("header.flac");
  ASSERT_TRUE(testing_support::write_audio_file(path, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                                                file_samples(frames), nullptr));
  const std::string written = testing_support::read_file(path);
  ASSERT_EQ(written.compare(0, 4, "fLaC"), 0);
  RunSetup setup;
#ifndef SR_SANITIZED
  setup.address_space_limit = uint64_t{1} << 30;
#endif
  const std::string name = "stereo-ratio: " + path + ": ";
  struct Case {
    uint64_t claimed;
    const ToolRun* same_as;  // nullptr: refused with status 66
    std::string err;
  };
  const Case kCases[] = {
      {3000, &twin, ""},
      {0, &twin, ""},
      {1000, &twin,
       name + "note: the header gives 1000 frames, but the audio goes on to 3000: all of it was "
              "measured\n"},
      {3001, nullptr,
       name + "the audio ends at frame 3000, before the end its header gives (3001)\n"},
      {2147483647, nullptr,
       name + "the audio ends at frame 3000, before the end its header gives (2147483647)\n"},
      // Counts past the most that can be measured lie as much, and are no length.
      {2147483648, nullptr,
       name + "the audio ends at frame 3000, before the end its header gives (2147483648)\n"},
      {(uint64_t{1} << 36) - 1, nullptr,
       name + "the audio ends at frame 3000, before the end its header gives (68719476735)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.claimed);
    // "fLaC", the block header, then the stream information, whose bytes 10
    // to 17 end in the 36-bit count of frames.
    std::string bytes = written;
    for (int k = 0; k < 5; ++k) {
      const auto byte = static_cast<unsigned char>(c.claimed >> (8 * k));
      char& at = bytes[static_cast<std::size_t>(8 + 17 - k)];
      at = static_cast<char>(k == 4 ? (static_cast<unsigned char>(at) & 0xf0) | byte : byte);
    }
    write_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const ToolRun run = run_tool(kTool, {path}, setup);
    if (c.same_as != nullptr) {
      EXPECT_EQ(run.out, c.same_as->out);
      EXPECT_EQ(run.exit_status, c.same_as->exit_status);
    } else {
      EXPECT_EQ(run.exit_status, 66);
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(AudioInput, FlacSignatureIsCheckedAtEveryDepth) {
  // A FLAC file's header carries an MD5 signature of its samples as it holds
  // them: 8, 16 or 24 bits. The whole file is measured (converted to 16 bits
  // from the other depths); one bit changed in the signature refuses it.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  const std::string path = dir.file("signed.flac");
  struct Depth {
    int bits;
    int format;
  };
  const Depth kDepths[] = {{8, SF_FORMAT_PCM_S8}, {16, SF_FORMAT_PCM_16}, {24, SF_FORMAT_PCM_24}};
  for (const Depth& depth : kDepths) {
    SCOPED_TRACE(std::to_string(depth.bits) + "-bit");
    // The file's samples, and the 16-bit frames they convert to.
    std::vector<int32_t> samples;
    for (const int32_t sample : file_samples(frames)) {
      samples.push_back(depth.bits == 8 ? sample >> 8 : sample * (1 << (depth.bits - 16)));
    }
    std::vector<Frame> heard = frames;  // 8 bits keep each sample's top byte
    if (depth.bits == 8) {
      for (Frame& frame : heard) {
        frame = {static_cast<int16_t>(frame.lead & ~0xFF),
                 static_cast<int16_t>(frame.follow & ~0xFF)};
      }
    }
    ASSERT_TRUE(testing_support::write_audio_file(path, {SF_FORMAT_FLAC | depth.format, 2}, samples,
                                                  nullptr));
    const ToolRun twin = raw_twin_run(dir, heard);
    const ToolRun whole = run_tool(kTool, {"--convert", path});
    EXPECT_EQ(whole.out, twin.out);
    EXPECT_EQ(whole.exit_status, twin.exit_status);

    // "fLaC", the block header, then the stream information, whose bytes 18
    // to 33 are the signature.
    std::string bytes = testing_support::read_file(path);
    bytes[8 + 18 + 15] ^= 1;
    write_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const ToolRun refused = run_tool(kTool, {"--convert", path});
    EXPECT_EQ(refused.exit_status, 66);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "stereo-ratio: " + path +
                               ": the decoded audio does not match the MD5 signature in the "
                               "file's header: the file is damaged\n");
  }
}

TEST(AudioInput, EveryThreadCountReadsTheSameFrames) {
  // Long enough for three threads to read a stretch each at once, through
  // each way a file is read: 16-bit samples as they are, 24-bit and float
  // samples converted, a compressed file decoded once.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3 * 65536 + 1000);
  const std::string raw_path = dir.file("twin.raw");
  write_file(raw_path, recording_bytes(frames));
  stereo_ratio::Options one;
  one.set_threads(1);
  one.set_checksums(true);
  const stereo_ratio::Measurement want = stereo_ratio::measure_file(raw_path, one);
  ASSERT_TRUE(want.ok()) << want.error().message();

  const std::vector<int32_t> samples = file_samples(frames);
  std::vector<int32_t> deep;
  std::vector<float> floating;
  for (const int32_t sample : samples) {
    deep.push_back(sample * 256);
    floating.push_back(static_cast<float>(sample / 32768.0));
  }
  const std::string paths[] = {dir.file("plain.wav"), dir.file("deep.wav"), dir.file("float.wav"),
                               dir.file("lossless.flac")};
  ASSERT_TRUE(testing_support::write_audio_file(paths[0], {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                                                samples, nullptr));
  ASSERT_TRUE(testing_support::write_audio_file(paths[1], {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
                                                deep, nullptr));
  ASSERT_TRUE(testing_support::write_float_audio_file(
      paths[2], {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2}, floating, nullptr));
  ASSERT_TRUE(testing_support::write_audio_file(paths[3], {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                                                samples, nullptr));
  for (const std::string& path : paths) {
    for (const int threads : {1, 2, 3}) {
      SCOPED_TRACE(path + " on " + std::to_string(threads) + " threads");
      stereo_ratio::Options options = one;
      options.set_threads(threads);
      options.set_convert_to_16_bit(true);
      const stereo_ratio::Measurement got = stereo_ratio::measure_file(path, options);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.result().lead().residual_crc32(), want.result().lead().residual_crc32());
      EXPECT_EQ(got.result().follow().residual_crc32(), want.result().follow().residual_crc32());
      EXPECT_EQ(got.result().lead().stream_crc32(), want.result().lead().stream_crc32());
      EXPECT_EQ(got.result().follow().stream_crc32(), want.result().follow().stream_crc32());
      EXPECT_EQ(got.result().follow().verified(), want.result().follow().verified());
    }
  }
}

TEST(AudioInput, HeaderlessFramesFromAPipeGiveTheFilesFigures) {
  // What `sox in.wav -t raw -` or `ffmpeg -i in.wav -f s16le -` writes: the
  // frames alone, as the WAV file holds them.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  const std::string wav_path = dir.file("in.wav");
  ASSERT_TRUE(testing_support::write_audio_file(wav_path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                                                file_samples(frames), nullptr));
  std::vector<uint8_t> stream = recording_bytes(frames);
  stream.erase(stream.begin(), stream.begin() + 64000);
  const std::string stream_path = dir.file("stream.s16le");
  write_file(stream_path, stream);
  const ToolRun file = run_tool(kTool, {wav_path});
  RunSetup setup;
  setup.stdin_path = stream_path;
  expect_same_run(run_tool(kTool, {"--raw", "--header-bytes", "0", "-"}, setup), file);
  // The header's size is the raw layout's only: an audio file is read as it is.
  expect_same_run(run_tool(kTool, {"--header-bytes=0", wav_path}), file);
  // The README's command itself, where sox is installed.
  if (access("/usr/bin/sox", X_OK) == 0) {
    const ToolRun piped =
        run_tool("/bin/sh", {"-c", "/usr/bin/sox \"$1\" -t raw - | \"$2\" --raw --header-bytes 0 -",
                             "sh", wav_path, kTool});
    expect_same_run(piped, file);
  }
}

TEST(AudioInput, StandardInputFromAFileOrAPipe) {
  // A file given as standard input is measured in place, a pipe is held in
  // memory: both give the file's figures.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  const std::string raw_path = dir.file("stdin.raw");
  const std::string wav_path = dir.file("stdin.wav");
  const std::string flac_path = dir.file("stdin.flac");
  const std::string short_path = dir.file("short.raw");
  write_file(raw_path, recording_bytes(frames));
  ASSERT_TRUE(testing_support::write_audio_file(wav_path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                                                file_samples(frames), nullptr));
  ASSERT_TRUE(testing_support::write_audio_file(flac_path, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                                                file_samples(frames), nullptr));
  write_file(short_path, recording_bytes({{1, 2}}));
  const ToolRun twin = run_tool(kTool, {raw_path});

  for (const std::string& path : {raw_path, wav_path, flac_path}) {
    SCOPED_TRACE(path);
    RunSetup setup;
    setup.stdin_path = path;
    expect_same_run(run_tool(kTool, {"-"}, setup), twin);
    expect_same_run(run_tool("/bin/sh", {"-c", "cat '" + path + "' | '" + kTool + "' -"}), twin);
  }
  // --raw holds for standard input as for a name: the WAV file's header is
  // measured as frames.
  std::vector<std::string> named = {"--raw", "--header-bytes", "0", wav_path};
  const ToolRun raw_wav = run_tool(kTool, named);
  EXPECT_NE(raw_wav.out, twin.out);
  RunSetup wav_in;
  wav_in.stdin_path = wav_path;
  named.back() = "-";
  expect_same_run(run_tool(kTool, named, wav_in), raw_wav);
  expect_same_run(run_tool("/bin/sh", {"-c", "cat '" + wav_path + "' | '" + kTool +
                                                 "' --raw --header-bytes 0 -"}),
                  raw_wav);
  // Among other files, its header says what head's does.
  RunSetup among;
  among.stdin_path = raw_path;
  const ToolRun two = run_tool(kTool, {raw_path, "-"}, among);
  EXPECT_EQ(two.out,
            "==> " + raw_path + " <==\n" + twin.out + "\n==> standard input <==\n" + twin.out);
  EXPECT_EQ(two.exit_status, 0);
  // Problems name standard input as "-".
  RunSetup setup;
  setup.stdin_path = short_path;
  const ToolRun short_run = run_tool(kTool, {"-"}, setup);
  EXPECT_EQ(short_run.exit_status, 65);
  EXPECT_EQ(short_run.out, "");
  EXPECT_EQ(short_run.err.rfind("stereo-ratio: -: too short", 0), 0u) << short_run.err;
}

TEST(AudioInput, StandardInputLongerThanAnyRecordingIsRefusedAsSoonAsItIs) {
  // An endless stream is refused once it passes the largest recording there
  // can be, even where memory runs out long before: then what was read goes
  // and the rest is only counted.
#ifdef SR_SANITIZED
  GTEST_SKIP() << "needs an address space limit, which the sanitizer's own use exceeds";
#else
  RunSetup setup;
  setup.stdin_path = "/dev/zero";
  setup.address_space_limit = uint64_t{1} << 30;
  const ToolRun run = run_tool(kTool, {"-"}, setup);
  EXPECT_EQ(run.exit_status, 65);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "stereo-ratio: -: too long: standard input goes on past 8589998591 bytes, the size of "
            "a raw recording of 2147483647 frames, the most this tool can count (a longer audio "
            "file is measured by its name)\n");
#endif
}

}  // namespace

namespace {

// Puts the 4 bytes of value (host order, as libsndfile writes float samples
// on this machine's little-endian files) at byte offset at.
template <typename Sample>
void put_sample(std::vector<uint8_t>& bytes, std::size_t at, Sample value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

}  // namespace

TEST(AudioInput, FloatFilesHoldingNanOrInfinityAreRefusedNamingTheFirst) {
  // NaN and infinities are no samples: no conversion gives them a value, so
  // a file that holds one is refused as samples in memory are, by name,
  // through a pipe and through the API, naming the file's frame and channel
  // of the first. Never measured with 0 in place of a NaN or an infinity
  // clipped to full scale.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  std::vector<float> floating;
  for (const int32_t sample : file_samples(frames)) {
    floating.push_back(static_cast<float>(sample / 32768.0));
  }
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    int encoding;  // SF_FORMAT_FLOAT or SF_FORMAT_DOUBLE
    std::size_t frame;
    int channel;                 // the file's, from 0
    std::vector<double> values;  // put at frame, channel, then the frames after it
    const char* spelt;           // the first value, as the message spells it
  };
  const Case kCases[] = {
      {SF_FORMAT_FLOAT, 5, 0, {std::nan("")}, "nan"},
      {SF_FORMAT_DOUBLE, 2999, 1, {kInf}, "inf"},
      // The first in the file is named, not the last of them.
      {SF_FORMAT_FLOAT, 0, 1, {-kInf, std::nan("")}, "-inf"},
  };
  for (const Case& c : kCases) {
    // Channels counted from 1 on the command line, from 0 in C++.
    const auto named = [&](int first_channel) {
      return std::string(c.spelt) + " at frame " + std::to_string(c.frame) + ", channel " +
             std::to_string(c.channel + first_channel);
    };
    SCOPED_TRACE(named(1));
    const std::string path = dir.file("nonfinite.wav");
    ASSERT_TRUE(testing_support::write_float_audio_file(path, {SF_FORMAT_WAV | c.encoding, 2},
                                                        floating, nullptr));
    std::string text = testing_support::read_file(path);
    std::vector<uint8_t> bytes(text.begin(), text.end());
    const std::size_t data = text.find("data") + 8;
    const std::size_t width = c.encoding == SF_FORMAT_FLOAT ? 4 : 8;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      const std::size_t at =
          data + ((c.frame + k) * 2 + static_cast<std::size_t>(c.channel)) * width;
      if (width == 4) {
        put_sample(bytes, at, static_cast<float>(c.values[k]));
      } else {
        put_sample(bytes, at, c.values[k]);
      }
    }
    write_file(path, bytes);
    const std::string said = "holds " + named(1) +
                             ": NaN and infinities are no samples, so --convert does not take "
                             "them (finite values beyond full scale, +-1.0, are clipped)\n";
    const ToolRun by_name = run_tool(kTool, {"--convert", path});
    EXPECT_EQ(by_name.exit_status, 65);
    EXPECT_EQ(by_name.out, "");
    EXPECT_EQ(by_name.err, "stereo-ratio: " + path + ": " + said);
    // An excerpt without the sample is no less of a file that holds it.
    const ToolRun piped = run_tool(
        "/bin/sh", {"-c", "cat \"$1\" | \"$2\" --convert --skip=-10 -", "sh", path, kTool});
    EXPECT_EQ(piped.exit_status, 65);
    EXPECT_EQ(piped.err, "stereo-ratio: -: " + said);
    stereo_ratio::Options options;
    options.set_convert_to_16_bit(true);
    const stereo_ratio::Measurement from_bytes =
        stereo_ratio::measure_file_bytes(bytes.data(), bytes.size(), "bytes", options);
    EXPECT_EQ(from_bytes.error().code(), stereo_ratio::ErrorCode::kInvalidInput);
    EXPECT_EQ(from_bytes.error().message(),
              "bytes: holds " + named(0) +
                  ": NaN and infinities are no samples, so Options::convert_to_16_bit does not "
                  "take them (finite values beyond full scale, +-1.0, are clipped)");
  }
}

TEST(AudioInput, ContentThatBeginsLikeMpegAudioLeavesStderrToTheTool) {
  // libsndfile hands whatever begins with an MPEG frame's sync to its MPEG
  // decoder, which writes its own complaints to stderr. Such content that is
  // no MPEG stream (a raw recording's header, a short file) is read as the
  // tool reads it, silently; MPEG audio is refused as lossy, silently too.
  const TempDir dir;
  const std::vector<Frame> frames = music_like_frames(3000);
  const ToolRun twin = raw_twin_run(dir, frames);
  std::vector<uint8_t> raw = recording_bytes(frames);
  const uint8_t kFrameHeader[] = {0xff, 0xfb, 0x90, 0x64};  // MPEG-1 layer III, 128 kb/s
  std::copy(std::begin(kFrameHeader), std::end(kFrameHeader), raw.begin());
  const std::string raw_path = dir.file("mpeg_header.raw");
  write_file(raw_path, raw);
  expect_same_run(run_tool(kTool, {raw_path}), twin);
  expect_same_run(run_tool("/bin/sh", {"-c", "cat \"$1\" | \"$2\" -", "sh", raw_path, kTool}),
                  twin);

  const std::string short_path = dir.file("short.raw");
  write_file(short_path, std::vector<uint8_t>(raw.begin(), raw.begin() + 104));
  const ToolRun short_run = run_tool(kTool, {short_path});
  EXPECT_EQ(short_run.exit_status, 65);
  EXPECT_EQ(short_run.err, "stereo-ratio: " + short_path +
                               ": too short: 104 bytes; a recording needs the 64000-byte header "
                               "and at least 2 frames of 4 bytes (64008 bytes)\n");

  // What libsndfile's decoder also took: a WAV file whose format tag says MPEG layer III (its
  // data no MPEG at all), and an empty ID3 tag before what begins like a frame two bytes on.
  std::string wav_mpeg;
  {
    const std::string path = dir.file("plain.wav");
    ASSERT_TRUE(testing_support::write_audio_file(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                                                  file_samples(frames), nullptr));
    wav_mpeg = testing_support::read_file(path);
    wav_mpeg[wav_mpeg.find("fmt ") + 8] = 0x55;
  }
  const std::string empty_id3 =
      std::string("ID3\x04\0\0\0\0\0\0\0\0\xff\xfb\x90\x64", 16) + std::string(3000, '\0');
  const std::string other_path = dir.file("other");
  const std::string kLooksLikeMp3 =
      ": looks like an MP3 file (lossy audio), not a recording this tool reads (--raw measures it "
      "as a raw recording anyway)\n";
  const std::pair<std::string, std::string> kOthers[] = {
      {wav_mpeg,
       ": MPEG layer III audio is not measured: a lossy decoder works in floating point, so its "
       "samples may differ between platforms; decode it to 16-bit PCM first if the figures need "
       "not compare across machines\n"},
      {empty_id3, kLooksLikeMp3},
  };
  for (const auto& [bytes, says] : kOthers) {
    SCOPED_TRACE(says);
    write_file(other_path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const ToolRun run = run_tool(kTool, {other_path});
    EXPECT_EQ(run.exit_status, 65);
    EXPECT_EQ(run.err, "stereo-ratio: " + other_path + says);
  }

  // Real MPEG audio, whole, cut short, and behind an ID3 tag.
  const std::string mp3_path = dir.file("lossy.mp3");
  std::string problem;
  ASSERT_TRUE(testing_support::write_audio_file(
      mp3_path, {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2}, file_samples(frames), &problem))
      << problem;
  const std::string mp3 = testing_support::read_file(mp3_path);
  const std::string id3 = std::string("ID3\x03\0\0\0\0\0\x10", 10) + std::string(16, '\0');
  const std::string kLossy =
      ": MPEG layer III audio is not measured: a lossy decoder works in floating point, so its "
      "samples may differ between platforms; decode it to 16-bit PCM first if the figures need "
      "not compare across machines\n";
  for (const std::string& bytes : {mp3, mp3.substr(0, 600), id3 + mp3}) {
    SCOPED_TRACE(bytes.size());
    write_file(mp3_path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const ToolRun run = run_tool(kTool, {mp3_path});
    EXPECT_EQ(run.exit_status, 65);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "stereo-ratio: " + mp3_path + kLossy);
  }
}

TEST(AudioInput, DefaultSegmentsAreOneSecondButNeverFewerFramesThanTheFloor) {
  // A rate of a few hertz, from a file's header or given for raw input,
  // would make a segment of a few frames and a timeline as long as the
  // recording: the default segment is one second but at least 1000 frames.
  const std::vector<Frame> frames = music_like_frames(3000);
  const std::vector<int16_t> samples = testing_support::interleaved(frames);
  struct Case {
    int32_t rate;
    int32_t segment_frames;
  };
  const Case kCases[] = {{1, 1000},    {20, 1000},   {999, 1000},
                         {1000, 1000}, {1001, 1001}, {44100, 44100}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rate);
    stereo_ratio::Options options;
    options.set_timeline(true);
    options.set_default_sample_rate(c.rate);
    const stereo_ratio::Measurement got =
        stereo_ratio::measure_frames(samples.data(), frames.size(), options);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got.result().timeline().segment_frames(), c.segment_frames);
    EXPECT_EQ(got.result().timeline().sample_rate(), c.rate);
  }
  // A rate the file gives: 1 Hz.
  const TempDir dir;
  const std::string path = dir.file("slow.aiff");
  ASSERT_TRUE(testing_support::write_audio_file(path, {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
                                                file_samples(frames), nullptr));
  std::string text = testing_support::read_file(path);
  const std::size_t rate_at = text.find("COMM") + 16;
  const uint8_t kOneHertz[10] = {0x3f, 0xff, 0x80, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(kOneHertz), std::end(kOneHertz), text.begin() + static_cast<long>(rate_at));
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
  const ToolRun run = run_tool(kTool, {"--analyze", "--segment=0", path});
  ASSERT_EQ(run.err, "");
  const Json timeline = Json::parse(run.out)["timeline"];
  EXPECT_EQ(timeline["sample_rate"], 1);
  EXPECT_EQ(timeline["segment_frames"], 1000);
}
