// analyze_test.cpp - the --analyze document from the built tool, against the reference values.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/ratio_text.h"
#include "lib/coding/decoder.h"
#include "lib/coding/encoder.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using Json = nlohmann::json;
using testing_support::Frame;
using testing_support::read_file;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::ToolRun;

const std::string kTool = STEREO_RATIO_BIN;
const std::string kVectors = VECTORS_DIR;
const std::string kFixtures = FIXTURES_DIR;

// The two lines the plain run prints, rebuilt from the document's ratios.
std::string ratio_lines(const Json& document) {
  std::string lines;
  for (const char* channel : {"lead", "follow"}) {
    lines += "Compression ratio " +
             app::format_fixed6_half_up(document[channel]["ratio"].get<double>()) + "\n";
  }
  return lines;
}

TEST(Analyze, ReferenceRecordingsGiveTheirExactDocument) {
  const std::vector<testing_support::ReferenceRecording> vectors =
      testing_support::read_manifest(kVectors);
  ASSERT_GE(vectors.size(), 26u);
  for (const testing_support::ReferenceRecording& vector : vectors) {
    const std::string& name = vector.name;
    SCOPED_TRACE(name);
    const std::string path = kVectors + "/" + name + ".raw";
    const ToolRun plain = run_tool(kTool, {path});
    const ToolRun run = run_tool(kTool, {"--analyze", path});
    EXPECT_EQ(run.exit_status, plain.exit_status);
    EXPECT_EQ(run.err, plain.err);
    Json document = Json::parse(run.out);  // throws, failing the test, on anything but JSON
    EXPECT_EQ(ratio_lines(document), plain.out);

    // Fields beyond the reference ones: every value coded, nothing differed.
    const int64_t frames = document["frames"].get<int64_t>();
    for (const char* channel : {"lead", "follow"}) {
      EXPECT_EQ(document[channel]["coded_values"], frames - 1) << channel;
      EXPECT_TRUE(document[channel]["mismatch_index"].is_null()) << channel;
      document[channel].erase("coded_values");
      document[channel].erase("mismatch_index");
    }
    // What was read, and by which version.
    EXPECT_EQ(document["input"]["file"], path);
    EXPECT_EQ(document["input"]["format"], "raw");
    EXPECT_EQ(document["input"]["bits"], 16);
    EXPECT_TRUE(document["input"]["sample_rate"].is_null());
    EXPECT_EQ(document["version"], stereo_ratio::version());
    document.erase("input");
    document.erase("version");
    // Numbers compare exactly: every double in the reference has its shortest
    // round-trip form.
    const Json expected = Json::parse(read_file(kVectors + "/" + name + ".analysis.json"));
    EXPECT_EQ(document, expected) << Json::diff(expected, document).dump();
  }
}

TEST(Analyze, LoudSampleAmongTheUncountedShowsInTheDocument) {
  // As in the plain run: the lead channel is cut at index 5, the follow
  // channel is measured as usual, and stderr says so the same way.
  const TempDir dir;
  std::vector<Frame> frames(100, Frame{0, 0});
  frames[5].lead = 30000;
  const std::string path = dir.file("loud_start.raw");
  testing_support::write_file(path, testing_support::recording_bytes(frames));
  const ToolRun plain = run_tool(kTool, {path});
  const ToolRun run = run_tool(kTool, {"--analyze", path});
  EXPECT_EQ(run.exit_status, plain.exit_status);
  EXPECT_EQ(run.err, plain.err);
  EXPECT_NE(run.err.find("lead channel could not be coded past index 5"), std::string::npos);

  const Json document = Json::parse(run.out);
  EXPECT_EQ(ratio_lines(document), plain.out);
  const Json& lead = document["lead"];
  EXPECT_EQ(lead["verified"], 5);
  EXPECT_EQ(lead["coded_values"], 4);
  EXPECT_EQ(lead["bits_per_value"].get<double>(),
            static_cast<double>(lead["stream_bytes"].get<int>() * 8) / 4.0);
  EXPECT_EQ(document["follow"]["coded_values"], 99);
  EXPECT_EQ(document["follow"]["verified"], 96);
}

TEST(Analyze, BadInputGivesTheSameStatusAndNothingOnStdout) {
  const TempDir dir;
  const std::string one_frame = dir.file("one_frame.raw");
  testing_support::write_file(one_frame, testing_support::recording_bytes({{1, 2}}));
  const std::string out_of_range = kFixtures + "/residual_out_of_range_n33.raw";
  struct Case {
    std::vector<std::string> plain_args;  // the same problem in a plain run
    int status;
  };
  const Case kCases[] = {
      {{}, 64},                         // --analyze without a path
      {{dir.file("missing.raw")}, 66},  //
      {{dir.path()}, 66},               // a directory
      {{one_frame}, 65},                // too short
      {{out_of_range}, 65},             // a residual the coder cannot take
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"--analyze"};
    args.insert(args.end(), c.plain_args.begin(), c.plain_args.end());
    SCOPED_TRACE(args.back());
    const ToolRun plain = run_tool(kTool, c.plain_args);
    const ToolRun run = run_tool(kTool, args);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(plain.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, plain.err);
  }
}

TEST(Analyze, HelpNamesTheMode) {
  const ToolRun help = run_tool(kTool, {"--help"});
  EXPECT_NE(help.out.find("--analyze "), std::string::npos) << help.out;
}

}  // namespace
