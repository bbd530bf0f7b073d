// reference_test.cpp - --reference through the built tool: the flac program's frame bytes for the
// same samples, the same figures in every output, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/output/ratio_text.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using Json = nlohmann::json;
using testing_support::lines_of;
using testing_support::read_file;
using testing_support::run_tool;
using testing_support::split;
using testing_support::TempDir;
using testing_support::ToolRun;

const std::string kTool = STEREO_RATIO_BIN;
const std::string kVectors = VECTORS_DIR;

// A raw recording of the frames, and the same samples as headerless PCM.
struct Recording {
  std::string raw;
  std::string pcm;
};

Recording write_recording(const TempDir& dir, const std::string& name,
                          const std::vector<testing_support::Frame>& frames) {
  Recording recording{dir.file(name + ".raw"), dir.file(name + ".pcm")};
  std::vector<uint8_t> bytes = testing_support::recording_bytes(frames);
  testing_support::write_file(recording.raw, bytes);
  bytes.erase(bytes.begin(), bytes.begin() + 64000);
  testing_support::write_file(recording.pcm, bytes);
  return recording;
}

// The tool's --analyze document of path with more options.
Json analysis(const std::vector<std::string>& options, const std::string& path) {
  std::vector<std::string> args = {"--analyze"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  const ToolRun run = run_tool(kTool, args);
  EXPECT_EQ(run.err, "");
  return Json::parse(run.out);
}

// The reference coder's bytes are the flac program's frames for the same
// samples (an excerpt's, when one is measured), at the level asked for and
// the rate the tool goes by, and its figures are those bytes over 2n values
// and over 4n bytes.
TEST(Reference, TheFlacProgramsFramesForTheSameSamples) {
  if (!stereo_ratio::reference_available()) GTEST_SKIP() << "a build without the coders";
  const std::string flac = testing_support::program_on_path("flac");
  if (flac.empty()) GTEST_SKIP() << "the flac program is not installed (Debian: flac)";
  const TempDir dir;
  const std::vector<testing_support::Frame> music = testing_support::music_like_frames(30000);
  const Recording whole = write_recording(dir, "music", music);
  const Recording excerpt = write_recording(
      dir, "excerpt",
      std::vector<testing_support::Frame>(music.begin() + 1000, music.begin() + 21000));
  const struct Case {
    const char* name;
    std::vector<std::string> options;  // the tool's, before the file
    const Recording* samples;          // what flac is given
    int level;
    int rate;
  } kCases[] = {
      {"level 8 at 44100 Hz", {"--reference=flac"}, &whole, 8, 44100},
      {"level 5", {"--reference=flac:5"}, &whole, 5, 44100},
      // A rate without a code of its own: the frame headers say it in two more bytes.
      {"level 0 at 12345 Hz", {"--reference=flac:0", "--sample-rate=12345"}, &whole, 0, 12345},
      {"an excerpt", {"--reference=flac", "--skip=1000", "--until=21000"}, &excerpt, 8, 44100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("out.flac");
    const ToolRun program = run_tool(
        flac, {"-" + std::to_string(c.level), "--no-padding", "-s", "-f", "--force-raw-format",
               "--endian=little", "--sign=signed", "--channels=2", "--bps=16",
               "--sample-rate=" + std::to_string(c.rate), "-o", out, c.samples->pcm});
    ASSERT_EQ(program.exit_status, 0) << program.err;
    const std::size_t frame_bytes = testing_support::frames_of_flac_file(read_file(out)).size();
    const Json reference = analysis(c.options, whole.raw)["reference"];
    EXPECT_EQ(reference["coder"], "flac");
    EXPECT_EQ(reference["setting"], std::to_string(c.level));
    EXPECT_EQ(reference["library"], "libFLAC");
    EXPECT_EQ(reference["bytes"], frame_bytes);
    const double n = c.samples == &excerpt ? 20000.0 : 30000.0;
    const auto bytes = static_cast<double>(frame_bytes);
    EXPECT_EQ(reference["bits_per_value"].get<double>(), 8.0 * bytes / (2.0 * n));
    EXPECT_EQ(reference["ratio"].get<double>(), bytes / (4.0 * n));
    EXPECT_TRUE(reference["segment_bits_per_value"].is_null());
  }
}

// --reference adds its figures and changes nothing else: the two lines and
// the status first, then its line; the tables' columns after every other,
// only when asked; a column of the timeline file; the --analyze object; the
// ladder's row and its steps to it. Every figure is the document's.
TEST(Reference, TheSameFiguresInEveryOutputAndNothingElseChanges) {
  if (!stereo_ratio::reference_available()) GTEST_SKIP() << "a build without the coders";
  const TempDir dir;
  const std::string path = kVectors + "/n20000_sine_correlated.raw";
  for (const char* reference :
       {"--reference=flac", "--reference=flac:8", "--reference=wavpack:h"}) {
    SCOPED_TRACE(reference);
    const Json document = analysis({reference, "--segment=3000"}, path);
    const Json& figures = document["reference"];
    // The provenance names the coder (its default setting left out), as it names any option
    // that changes what a table holds.
    EXPECT_EQ(document["provenance"]["options"],
              Json::array({"--segment=3000", std::string(reference) == "--reference=flac:8"
                                                 ? "--reference=flac"
                                                 : reference}));
    Json without = document;
    without.erase("reference");
    without.erase("provenance");
    Json plain_document = analysis({"--segment=3000"}, path);
    plain_document.erase("provenance");
    EXPECT_EQ(without, plain_document);
    const std::string line = "Reference " + figures["coder"].get<std::string>() + " -" +
                             figures["setting"].get<std::string>() + " (" +
                             figures["library"].get<std::string>() + " " +
                             figures["version"].get<std::string>() + "): bits per value " +
                             app::output::ratio_text(figures["bits_per_value"].get<double>()) +
                             ", ratio " + app::output::ratio_text(figures["ratio"].get<double>());

    const ToolRun plain = run_tool(kTool, {path});
    const ToolRun lines = run_tool(kTool, {reference, path});
    EXPECT_EQ(lines.exit_status, plain.exit_status);
    EXPECT_EQ(lines.err, "");
    EXPECT_EQ(lines.out, plain.out + line + "\n");

    // The segments' shares: 8 x share / (2 x the segment's frames); together the bytes.
    const Json& segments = figures["segment_bits_per_value"];
    ASSERT_EQ(segments.size(), 7u);  // 20000 frames in 3000s
    double bytes = 0.0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const double frames = s + 1 < segments.size() ? 3000.0 : 2000.0;
      bytes += segments[s].get<double>() * 2.0 * frames / 8.0;
    }
    EXPECT_NEAR(bytes, figures["bytes"].get<double>(), 1e-6);

    // The tables: its columns after every other, only when asked.
    const std::string plain_header =
        lines_of(testing_support::without_provenance(run_tool(kTool, {"-f", "tsv", path}).out))[0];
    const std::vector<std::string> table = lines_of(testing_support::without_provenance(
        run_tool(kTool, {"-f", "tsv", "--explain", reference, path}).out));
    ASSERT_EQ(table.size(), 2u);
    const std::vector<std::string> names = split(table[0], '\t');
    const std::vector<std::string> cells = split(table[1], '\t');
    ASSERT_EQ(names.size(), cells.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{"reference_coder", "reference_library", "reference_bytes",
                                        "reference_bits_per_value", "reference_ratio"}));
    EXPECT_EQ(
        std::vector<std::string>(cells.end() - 5, cells.end()),
        (std::vector<std::string>{
            line.substr(10, line.find(" (") - 10),
            figures["library"].get<std::string>() + " " + figures["version"].get<std::string>(),
            figures["bytes"].dump(),
            app::output::ratio_text(figures["bits_per_value"].get<double>()),
            app::output::ratio_text(figures["ratio"].get<double>())}));
    EXPECT_EQ(plain_header.find("reference"), std::string::npos);  // none unless asked
    const std::string explain_header = lines_of(testing_support::without_provenance(
        run_tool(kTool, {"-f", "tsv", "--explain", path}).out))[0];
    EXPECT_EQ(table[0].compare(0, explain_header.size() + 1, explain_header + "\t"), 0);
    const Json row = Json::parse(
        testing_support::without_provenance(run_tool(kTool, {"-f", "jsonl", reference, path}).out));
    EXPECT_EQ(row["reference_bits_per_value"], figures["bits_per_value"]);
    EXPECT_EQ(row["reference_ratio"], figures["ratio"]);
    EXPECT_EQ(row["reference_bytes"], figures["bytes"]);

    // The timeline file: the segment's figure on both channels' rows.
    const std::string timeline = dir.file("t.tsv");
    run_tool(kTool, {reference, "--segment=3000", "--timeline", timeline, path});
    const std::vector<std::string> rows =
        lines_of(testing_support::without_provenance(read_file(timeline)));
    ASSERT_EQ(rows.size(), 1 + 2 * segments.size());
    EXPECT_EQ(split(rows[0], '\t').back(), "reference_bits_per_value");
    EXPECT_EQ(split(rows[0], '\t').size(), 14u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(split(rows[i], '\t').back(), segments[(i - 1) / 2].dump()) << rows[i];
    }

    // With the ladder: its row under both channels, and the steps to it.
    const std::vector<std::string> ladder =
        lines_of(run_tool(kTool, {"--explain", "--segment=3000", reference, path}).out);
    const Json explained = analysis({"--explain", "--segment=3000", reference}, path);
    const double r5 = explained["explain"]["both"]["rungs"][5]["ideal_bits_per_value"];
    const double r3 = explained["explain"]["both"]["rungs"][3]["ideal_bits_per_value"];
    const double coded = figures["bits_per_value"];
    // The last word of the line whose label (its first 38 columns) is label.
    const auto last_word = [&ladder](const std::string& label) {
      for (const std::string& text : ladder) {
        std::string head = text.substr(0, std::min<std::size_t>(38, text.size()));
        head.erase(head.find_last_not_of(' ') + 1);
        if (head == label) return text.substr(text.find_last_of(' ') + 1);
      }
      return std::string("(no line " + label + ")");
    };
    const std::string name = line.substr(10, line.find(" (") - 10);
    EXPECT_EQ(last_word("Reference " + name), app::output::ratio_text(coded));
    EXPECT_EQ(last_word("R5 -> " + name + " the scheme's form"),
              app::output::signed_text(100.0 * (coded - r5) / r5, 1) + "%");
    EXPECT_EQ(last_word("R3 -> " + name + " the whole gap"),
              app::output::signed_text(100.0 * (coded - r3) / r3, 1) + "%");
  }
}

TEST(Reference, WhatItRefuses) {
  const std::string path = kVectors + "/n20000_sine_correlated.raw";
  // Spellings it does not know: a usage error, before anything is read.
  for (const char* wrong : {"flac:9", "flac:", "mp3", "wavpack:x", "FLAC", "flac:88"}) {
    SCOPED_TRACE(wrong);
    const ToolRun run = run_tool(kTool, {std::string("--reference=") + wrong, path});
    EXPECT_EQ(run.exit_status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "stereo-ratio: invalid argument '" + std::string(wrong) +
                  "' for '--reference': flac, flac:LEVEL (0 to 8), wavpack or "
                  "wavpack:MODE (f, normal, h, hh) expected (try 'stereo-ratio --help')\n");
  }
  if (!stereo_ratio::reference_available()) {
    // A build without the coders says so, as a build without the charting libraries does.
    const ToolRun run = run_tool(kTool, {"--reference=flac", path});
    EXPECT_EQ(run.exit_status, 69);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "stereo-ratio: --reference is not available: this stereo-ratio was built without "
              "the reference coders (libFLAC and libwavpack; Debian: libflac-dev "
              "libwavpack-dev); install them and build it again\n");
    stereo_ratio::Options options;
    options.set_reference(stereo_ratio::ReferenceCoder::kFlac);
    const stereo_ratio::Measurement m = stereo_ratio::measure_file(path, options);
    EXPECT_EQ(m.error().code(), stereo_ratio::ErrorCode::kInvalidArgument);
    EXPECT_NE(m.error().message().find("this build has no reference coders"), std::string::npos);
    return;
  }
  // A rate FLAC's frames cannot say is the recording's problem (WavPack takes it).
  const ToolRun fast = run_tool(kTool, {"--reference=flac", "--sample-rate=2000000", path});
  EXPECT_EQ(fast.exit_status, 65);
  EXPECT_EQ(fast.out, "");
  EXPECT_EQ(fast.err, "stereo-ratio: " + path +
                          ": the reference coder (flac -8) cannot code it: FLAC codes sample "
                          "rates of 1 to 1048575 Hz, not 2000000 Hz\n");
  EXPECT_EQ(run_tool(kTool, {"--reference=wavpack", "--sample-rate=2000000", path}).exit_status,
            run_tool(kTool, {path}).exit_status);
  // The library: a setting the coder does not have, or a setting without a coder.
  struct Case {
    stereo_ratio::ReferenceCoder coder;
    const char* setting;
    const char* says;
  };
  const Case kCases[] = {
      {stereo_ratio::ReferenceCoder::kFlac, "9", "FLAC's levels are 0 to 8, not '9'"},
      {stereo_ratio::ReferenceCoder::kWavpack, "x", "WavPack's modes are f, normal, h and hh"},
      {stereo_ratio::ReferenceCoder::kNone, "8", "no reference coder is asked for"},
      {static_cast<stereo_ratio::ReferenceCoder>(7), "", "reference is 7"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    stereo_ratio::Options options;
    options.set_reference(c.coder);
    options.set_reference_setting(c.setting);
    const stereo_ratio::Measurement m = stereo_ratio::measure_file(path, options);
    EXPECT_EQ(m.error().code(), stereo_ratio::ErrorCode::kInvalidArgument);
    EXPECT_NE(m.error().message().find(c.says), std::string::npos) << m.error().message();
  }
  // A stop before the start stops the coder as it stops the passes.
  const std::atomic<bool> stop{true};
  stereo_ratio::Options options;
  options.set_reference(stereo_ratio::ReferenceCoder::kFlac);
  options.set_stop(&stop);
  EXPECT_EQ(stereo_ratio::measure_file(path, options).error().code(),
            stereo_ratio::ErrorCode::kCancelled);
}

}  // namespace

namespace {

// A corpus summary with --reference: the coder's bytes summed over the files, over the raw bytes
// of both channels, and the mean of its per-file figures, next to the scheme's.
TEST(Reference, TheSummaryTotalsTheCodersBytes) {
  if (!stereo_ratio::reference_available()) GTEST_SKIP() << "a build without the coders";
  const std::vector<std::string> files = {kVectors + "/n20000_sine_correlated.raw",
                                          kVectors + "/n3000_pair.raw"};
  std::vector<std::string> args = {"-f", "jsonl", "--reference=flac:5"};
  args.insert(args.end(), files.begin(), files.end());
  const std::vector<std::string> rows = lines_of(run_tool(kTool, args).out);
  ASSERT_EQ(rows.size(), 3u);  // the provenance, then a row per file
  int64_t bytes = 0;
  int64_t frames = 0;
  double figures = 0.0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const Json row = Json::parse(rows[r]);
    bytes += row["reference_bytes"].get<int64_t>();
    frames += row["frames"].get<int64_t>();
    figures += row["reference_bits_per_value"].get<double>();
  }
  args[0] = "--summary";
  args[1] = "--format=jsonl";
  const std::vector<std::string> summary = lines_of(run_tool(kTool, args).out);
  ASSERT_EQ(summary.size(), 2u);
  const Json totals = Json::parse(summary[1]);
  EXPECT_EQ(totals["reference_bytes"], bytes);
  EXPECT_EQ(totals["reference_ratio_by_bytes"],
            static_cast<double>(bytes) / (2 * static_cast<double>(2 * frames)));
  EXPECT_EQ(totals["mean_reference_bits_per_value"], figures / 2.0);
  EXPECT_TRUE(totals.contains("ratio_by_bytes"));
}

// --resume-check reads a row's audio again without the coder, whatever its setting: a row whose
// audio is still the file's stays as it is (a cell changed by hand shows it was not measured).
TEST(Reference, TheResumeCheckKeepsARowWhoseAudioIsTheFilesWithAnySetting) {
  if (!stereo_ratio::reference_available()) GTEST_SKIP() << "a build without the coders";
  const TempDir dir;
  const std::string path = kVectors + "/n3000_pair.raw";
  for (const char* coder : {"--reference=flac", "--reference=flac:5", "--reference=wavpack:h"}) {
    SCOPED_TRACE(coder);
    const std::string table = dir.file("t.tsv");
    ASSERT_EQ(run_tool(kTool, {coder, "--resume=" + table, path}).exit_status, 0);
    std::string text = read_file(table);
    const std::size_t ratio = text.find("\t0.466667\t");
    ASSERT_NE(ratio, std::string::npos) << text;
    text.replace(ratio, 10, "\t0.999999\t");
    testing_support::write_file(table, std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(run_tool(kTool, {coder, "--resume=" + table, "--resume-check", path}).exit_status, 0);
    EXPECT_EQ(read_file(table), text);
    std::remove(table.c_str());
  }
}

}  // namespace
