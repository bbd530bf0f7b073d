// cli_test.cpp - runs the built tool on recordings and checks stdout and the exit status exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using testing_support::Frame;
using testing_support::read_file;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::ToolRun;

const std::string kTool = STEREO_RATIO_BIN;
const std::string kVectors = VECTORS_DIR;
const std::string kFixtures = FIXTURES_DIR;

TEST(Cli, ReferenceRecordingsGiveTheirExactOutput) {
  const std::vector<testing_support::ReferenceRecording> vectors =
      testing_support::read_manifest(kVectors);
  ASSERT_GE(vectors.size(), 26u);
  for (const testing_support::ReferenceRecording& v : vectors) {
    SCOPED_TRACE(v.name);
    const ToolRun run = run_tool(kTool, {kVectors + "/" + v.name + ".raw"});
    EXPECT_EQ(run.out, read_file(kVectors + "/" + v.name + ".out"));
    EXPECT_EQ(run.exit_status, v.exit_status);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Cli, HelpAndVersionGoToStdout) {
  const ToolRun help = run_tool(kTool, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* needle : {"usage:", "64000-byte header", "Exit status", "lead channel"}) {
    EXPECT_NE(help.out.find(needle), std::string::npos) << needle;
  }
  const ToolRun version = run_tool(kTool, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind("stereo-ratio ", 0), 0u) << version.out;
}

TEST(Cli, ExtraArgumentsAreIgnored) {
  const std::string path = kVectors + "/n0100_sine_plus3.raw";
  const ToolRun run = run_tool(kTool, {path, "--help", "more"});
  EXPECT_EQ(run.out, read_file(kVectors + "/n0100_sine_plus3.out"));
  EXPECT_EQ(run.exit_status, 96);
}

TEST(Cli, BadInputPrintsOneLineOnStderrAndNothingOnStdout) {
  const TempDir dir;
  const std::string one_frame = dir.file("one_frame.raw");
  testing_support::write_file(one_frame, testing_support::recording_bytes({{1, 2}}, 0, 3));
  const std::string header_only = dir.file("header_only.raw");
  testing_support::write_file(header_only, std::vector<uint8_t>(64000, 0));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case kCases[] = {
      {{}, 64, "usage:"},
      {{dir.file("missing.raw")}, 66, "missing.raw: cannot open"},
      {{dir.path()}, 66, "directory"},
      {{fifo}, 66, "not a regular file"},
      {{one_frame}, 65, "one_frame.raw: too short"},
      {{header_only}, 65, "too short"},
      // 33 frames of loud noise: the singular systems give coefficients so large
      // that a residual needs more than the coder's 24 positions.
      {{kFixtures + "/residual_out_of_range_n33.raw"},
       65,
       "follow channel value 13741056 at index 32 is out of range"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    const ToolRun run = run_tool(kTool, c.args);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line expected: " << run.err;
  }
}

TEST(Cli, UnreadableFileIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
  const TempDir dir;
  const std::string path = dir.file("locked.raw");
  testing_support::write_file(path, testing_support::recording_bytes(std::vector<Frame>(10)));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const ToolRun run = run_tool(kTool, {path});
  EXPECT_EQ(run.exit_status, 66);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
}

TEST(Cli, RecordingLongerThanTheFrameCountIsRejectedUnread) {
  // One frame more than 2^31 - 1: a sparse file, so nothing is written to disk.
  // A 32-bit size would have wrapped this to 64000 bytes and taken it as too short.
  const TempDir dir;
  const std::string path = dir.file("huge.raw");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const bool sized = ftruncate(fd, static_cast<off_t>(64000 + 4 * (int64_t{1} << 31))) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "this file system cannot hold an 8 GiB sparse file";
  const ToolRun run = run_tool(kTool, {path});
  EXPECT_EQ(run.exit_status, 65);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("huge.raw: too long: 8589998592 bytes hold more than 2147483647 frames"),
            std::string::npos)
      << run.err;
}

TEST(Cli, ResultsThatCannotBeWrittenAreReported) {
  const TempDir dir;
  const std::string err_path = dir.file("stderr");
  for (const std::string& arg : {kVectors + "/n0100_sine_plus3.raw", std::string("--help")}) {
    SCOPED_TRACE(arg);
    const std::string command = "'" + kTool + "' '" + arg + "' >/dev/full 2>'" + err_path + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 74);
    EXPECT_NE(read_file(err_path).find("cannot write the results"), std::string::npos);
  }
}

TEST(Cli, LoudSampleAmongTheUncountedEndsThatChannelOnly) {
  // A quiet recording whose only loud sample sits among the first 22 frames:
  // the model has never seen a code that long, and the sample's bit symbols
  // exhaust the coder's interval. That channel is cut there and its count is
  // that index; the other channel is measured as usual.
  struct Case {
    bool loud_lead;
    int index;
    int status;  // the follow channel's count
    const char* says;
    const char* never_says;
  };
  const Case kCases[] = {
      {true, 5, 96, "lead channel could not be coded past index 5", "follow"},
      {false, 7, 7, "follow channel could not be coded past index 7", "lead"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    const TempDir dir;
    std::vector<Frame> frames(100, Frame{0, 0});
    (c.loud_lead ? frames[static_cast<std::size_t>(c.index)].lead
                 : frames[static_cast<std::size_t>(c.index)].follow) = 30000;
    const std::string path = dir.file("loud_start.raw");
    testing_support::write_file(path, testing_support::recording_bytes(frames));
    const ToolRun run = run_tool(kTool, {path});
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out.rfind("Compression ratio ", 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.never_says), std::string::npos) << run.err;
  }
}

}  // namespace
