// status_test.cpp - the exit status is the follow channel's verification count, modulo 256.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using testing_support::Frame;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::ToolRun;

const std::string kTool = STEREO_RATIO_BIN;

// A silent recording of 300 frames with one loud sample among the first 22,
// which the model was never counted on: that channel's coding ends there and
// its count is that index, while the other channel counts n - 4 = 296. So the
// two counts differ, and one of them is past 255: the status must be the
// follow channel's count, wrapped (296 mod 256 = 40), neither the lead's nor
// a saturated 255.
TEST(ExitStatus, IsTheFollowChannelsCountModulo256) {
  struct Case {
    bool loud_lead;
    int index;
    int lead_count;
    int follow_count;
    int status;
  };
  constexpr Case kCases[] = {
      {true, 5, 5, 296, 40},  // lead cut at 5: the status wraps the follow count
      {false, 7, 296, 7, 7},  // follow cut at 7: the status is 7, whatever the lead's
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.loud_lead ? "loud lead sample" : "loud follow sample");
    const TempDir dir;
    std::vector<Frame> frames(300, Frame{0, 0});
    Frame& loud = frames[static_cast<std::size_t>(c.index)];
    (c.loud_lead ? loud.lead : loud.follow) = 30000;
    const std::string path = dir.file("loud_start.raw");
    testing_support::write_file(path, testing_support::recording_bytes(frames));

    const ToolRun analyzed = run_tool(kTool, {"--analyze", path});
    const nlohmann::json document = nlohmann::json::parse(analyzed.out);
    EXPECT_EQ(document["lead"]["verified"], c.lead_count);
    EXPECT_EQ(document["follow"]["verified"], c.follow_count);
    EXPECT_EQ(analyzed.exit_status, c.status);

    const ToolRun plain = run_tool(kTool, {path});
    EXPECT_EQ(plain.exit_status, c.status);
    // The status is a count only when the two lines were printed.
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 2) << plain.out;
    EXPECT_EQ(plain.out.rfind("Compression ratio ", 0), 0u) << plain.out;
  }
}

}  // namespace
