// cli_test.cpp - runs the built tool on recordings and checks stdout and the exit status exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "stereo_ratio/stereo_ratio.h"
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

// The channels of a reference recording whose predictor is left partly
// unsolved, as its analysis document gives them.
int unsolved_channels(const std::string& name) {
  const nlohmann::json document =
      nlohmann::json::parse(read_file(kVectors + "/" + name + ".analysis.json"));
  return (document["lead"]["defect"] > 0 ? 1 : 0) + (document["follow"]["defect"] > 0 ? 1 : 0);
}

TEST(Cli, ReferenceRecordingsGiveTheirExactOutput) {
  const std::vector<testing_support::ReferenceRecording> vectors =
      testing_support::read_manifest(kVectors);
  ASSERT_GE(vectors.size(), 26u);
  for (const testing_support::ReferenceRecording& v : vectors) {
    SCOPED_TRACE(v.name);
    const std::string path = kVectors + "/" + v.name + ".raw";
    const ToolRun run = run_tool(kTool, {path});
    EXPECT_EQ(run.out, read_file(kVectors + "/" + v.name + ".out"));
    EXPECT_EQ(run.exit_status, v.exit_status);
    // Nothing on stderr but a note for each channel left unsolved.
    const std::string note = "stereo-ratio: " + path + ": note: ";
    int notes = 0;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line); ++notes) {
      EXPECT_EQ(line.rfind(note, 0), 0u) << line;
    }
    EXPECT_EQ(notes, unsolved_channels(v.name)) << run.err;
  }
}

TEST(Cli, UnsolvedPredictorIsSaidOnStderrInEveryOutput) {
  // Identical channels, a silent one, or too few frames leave coefficients
  // unsolved: the channel is then coded as its raw samples. The figure is
  // what the measure gives and stays; stderr says what it stands for.
  const auto says = [](const std::string& path, const char* channel, int unsolved, int of,
                       const char* why) {
    return "stereo-ratio: " + path + ": note: " + channel +
           " channel: " + std::to_string(unsolved) + " of its " + std::to_string(of) +
           " predictor coefficients are unsolved (" + why +
           "), so every prediction is 0 and the channel is coded as its raw samples\n";
  };
  const char* kSingular =
      "its least-squares system is singular, as when the two channels are identical or one is "
      "silent";
  struct Case {
    const char* name;
    int lead_unsolved;
    int follow_unsolved;
    const char* why;
  };
  const Case kCases[] = {
      {"n3000_identical", 12, 12, kSingular},
      {"n1000_lead_silent", 12, 13, kSingular},
      {"n0022_tiny_noise", 25, 26, "a recording of fewer than 32 frames gives no rows to fit them"},
      {"n3000_pair", 0, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = kVectors + "/" + c.name + ".raw";
    std::string want;
    if (c.lead_unsolved > 0) want += says(path, "lead", c.lead_unsolved, 25, c.why);
    if (c.follow_unsolved > 0) want += says(path, "follow", c.follow_unsolved, 26, c.why);
    // Once per file measured, in lines, tables and analysis documents.
    const std::pair<std::vector<std::string>, std::string> kRuns[] = {
        {{path}, want},
        {{"-f", "tsv", path}, want},
        {{"--analyze", path}, want},
        {{path, path}, want + want},
    };
    for (const auto& [args, err] : kRuns) {
      SCOPED_TRACE(args.front());
      const ToolRun run = run_tool(kTool, args);
      EXPECT_EQ(run.err, err);
    }
  }
}

TEST(Cli, HelpAndVersionGoToStdout) {
  for (const char* flag : {"--help", "-h", "--hel"}) {  // long options may be abbreviated
    SCOPED_TRACE(flag);
    const ToolRun help = run_tool(kTool, {flag});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: stereo-ratio [OPTION]... FILE...\n", 0), 0u) << help.out;
    for (const char* needle : {"64000-byte header", "Exit status", "lead channel", "--jobs=N",
                               "--format=FORMAT", "a pipe held in memory", "\\t, \\n"}) {
      EXPECT_NE(help.out.find(needle), std::string::npos) << needle;
    }
  }
  for (const char* flag : {"--version", "-V"}) {
    const ToolRun version = run_tool(kTool, {flag});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "stereo-ratio " + std::string(stereo_ratio::version()) + "\n");
  }
}

TEST(Cli, SeveralFilesAreAllMeasured) {
  // Each under a header, a blank line between them; the status is 0 when all
  // were measured and verified.
  const std::string first = kVectors + "/n0100_sine_plus3.raw";
  const std::string second = kVectors + "/n3000_pair.raw";
  const ToolRun run = run_tool(kTool, {first, second});
  EXPECT_EQ(run.out, "==> " + first + " <==\n" + read_file(kVectors + "/n0100_sine_plus3.out") +
                         "\n==> " + second + " <==\n" + read_file(kVectors + "/n3000_pair.out"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Cli, OptionsGoBeforeOrAfterTheFilesAndDashDashEndsThem) {
  const std::string path = kVectors + "/n0100_sine_plus3.raw";
  const std::string lines = read_file(kVectors + "/n0100_sine_plus3.out");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_starts;  // nullptr: the file's two lines
    const char* err_says;    // nullptr: nothing on stderr
  };
  const Case kCases[] = {
      {{path, "--analyze"}, 96, "{\n  \"frames\": 100,", nullptr},
      {{"--analyze", path}, 96, "{\n  \"frames\": 100,", nullptr},
      {{path, "--raw", "--threads=3", "-j", "4", "--no-progress"}, 96, nullptr, nullptr},
      {{path, "--", "-h"}, 1, "==> ", "-h: cannot open: No such file or directory"},
      {{"--", "--version"}, 66, "", "--version: cannot open"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const ToolRun run = run_tool(kTool, c.args);
    EXPECT_EQ(run.exit_status, c.status);
    if (c.out_starts == nullptr) {
      EXPECT_EQ(run.out, lines);
    } else {
      EXPECT_EQ(run.out.rfind(c.out_starts, 0), 0u) << run.out;
    }
    if (c.err_says == nullptr) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err_says), std::string::npos) << run.err;
    }
  }
}

TEST(Cli, WrongOptionsGiveOneLineAndStatus64) {
  const std::string path = kVectors + "/n0100_sine_plus3.raw";
  struct Case {
    std::vector<std::string> args;
    std::string says;  // the whole line without "stereo-ratio: " and the hint
  };
  const Case kCases[] = {
      {{"--frobnicate", path}, "unknown option '--frobnicate'"},
      {{path, "--frobnicate=3"}, "unknown option '--frobnicate'"},
      {{"-q", path}, "unknown option '-q'"},
      {{path, "--format"}, "option '--format' needs an argument"},
      {{path, "-j"}, "option '-j' needs an argument"},
      {{"--swap=yes", path}, "option '--swap' takes no argument"},
      {{"--c", path}, "option '--c' is ambiguous: --channels, --convert"},
      {{"--format", "xml", path},
       "invalid argument 'xml' for '--format': lines, tsv, csv or jsonl expected"},
      {{"-fTSV", path}, "invalid argument 'TSV' for '-f': lines, tsv, csv or jsonl expected"},
      {{"-j", "x", path},
       "invalid argument 'x' for '-j': a whole number of files expected (0: one per CPU)"},
      {{"--jobs=-1", path},
       "invalid argument '-1' for '--jobs': a whole number of files expected (0: one per CPU)"},
      {{"--jobs", "99999999999", path},
       "invalid argument '99999999999' for '--jobs': a whole number of files expected (0: one "
       "per CPU)"},
      {{"--threads=", path},
       "invalid argument '' for '--threads': a whole number of threads expected (0: automatic)"},
      {{"--channels", "1", path},
       "invalid argument '1' for '--channels': FOLLOW,LEAD expected, two channel numbers counted "
       "from 1"},
      {{"--channels=0,1", path},
       "invalid argument '0,1' for '--channels': FOLLOW,LEAD expected, two channel numbers "
       "counted from 1"},
      {{"--header-bytes=-1", path},
       "invalid argument '-1' for '--header-bytes': a whole number of bytes expected (0: no "
       "header)"},
      {{"--header-bytes", "9223372036854775808", path},  // one past the largest int64
       "invalid argument '9223372036854775808' for '--header-bytes': a whole number of bytes "
       "expected (0: no header)"},
      {{"--he", path}, "option '--he' is ambiguous: --help, --header-bytes"},
      {{"-", path, "-"}, "standard input ('-') can be read only once per call"},
      {{"--analyze", "-f", "csv", path},
       "--analyze prints JSON documents; it cannot be combined with --format csv"},
      {{"--t", "x.tsv", path}, "option '--t' is ambiguous: --threads, --timeline"},
      {{"--timeline=-", path},
       "invalid argument '-' for '--timeline': a file name expected (standard output holds the "
       "results)"},
      {{"--segment=-1", path},
       "invalid argument '-1' for '--segment': a whole number of frames expected (0: one "
       "second)"},
      {{"--sample-rate", "0", path},
       "invalid argument '0' for '--sample-rate': a sample rate in Hz expected, 1 or more"},
      // A place is a frame count or a time; '+' counts from the skip, so only --until takes it.
      {{"--skip=1.5", path},
       "invalid argument '1.5' for '--skip': a frame count or a time expected (44100, 90s, "
       "1:30.5; -10s: ten seconds before the end)"},
      {{"--skip=+5s", path},
       "invalid argument '+5s' for '--skip': a frame count or a time expected (44100, 90s, "
       "1:30.5; -10s: ten seconds before the end)"},
      {{"--until=1:75", path},
       "invalid argument '1:75' for '--until': a frame count or a time expected (44100, 90s, "
       "1:30.5; -10s: ten seconds before the end; +10s: ten seconds after --skip)"},
      // An excerpt that holds no frame whatever the recording.
      {{"--skip=2s", "--until=1.5s", path},
       "--until's place is not after --skip's: the excerpt would hold no frame"},
      {{"--skip=-10", "--until=-10", path},
       "--until's place is not after --skip's: the excerpt would hold no frame"},
      {{"--skip=5", "--until=+0", path},
       "--until's place is not after --skip's: the excerpt would hold no frame"},
      // Said for what was given: 0 is the same place in frames and in seconds.
      {{"--until=+0s", path},
       "--until's place is the recording's start: the excerpt would hold no frame"},
      {{"--until=0", path},
       "--until's place is the recording's start: the excerpt would hold no frame"},
      {{"--until=0s", path},
       "--until's place is the recording's start: the excerpt would hold no frame"},
      {{"--skip=-0", path},
       "--skip's place is the recording's end: the excerpt would hold no frame"},
      {{"--skip=-0s", path},
       "--skip's place is the recording's end: the excerpt would hold no frame"},
      {{"--skip=-0s", "--until=-2", path},
       "--until's place is not after --skip's: the excerpt would hold no frame"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    const ToolRun run = run_tool(kTool, c.args);
    EXPECT_EQ(run.exit_status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "stereo-ratio: " + c.says + " (try 'stereo-ratio --help')\n");
  }
  // Options but no file: the usage line.
  const ToolRun run = run_tool(kTool, {"--raw", "--swap"});
  EXPECT_EQ(run.exit_status, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "usage: stereo-ratio [OPTION]... FILE...\n");
}

TEST(Cli, BadInputPrintsOneLineOnStderrAndNothingOnStdout) {
  const TempDir dir;
  const std::string one_frame = dir.file("one_frame.raw");
  testing_support::write_file(one_frame, testing_support::recording_bytes({{1, 2}}, 0, 3));
  const std::string header_only = dir.file("header_only.raw");
  testing_support::write_file(header_only, std::vector<uint8_t>(64000, 0));
  const std::string empty = dir.file("empty.wav");
  testing_support::write_file(empty, {});
  const std::string sine = kVectors + "/n0100_sine_plus3.raw";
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
      {{empty}, 65, "empty.wav: empty file\n"},
      // An excerpt that does not fit the recording.
      {{"--skip=100", sine},
       65,
       "begin at frame 100, past the recording's end (the recording "
       "has 100 frames)"},
      {{"--until=101", sine}, 65, "end at frame 101, past the recording's end"},
      {{"--skip=-101", sine}, 65, "begin 1 frame before the recording's start"},
      {{"--skip=80", "--until=0.001s", sine},
       65,
       "end at frame 44, not after it begins at frame "
       "80"},
      {{"--skip=-1", sine}, 65, "holds 1 frame (frame 99); a recording needs at least 2"},
      // Far past any recording: the frame asked for, and the time it was asked as.
      {{"--skip=99999999999999s", sine},
       65,
       "begin at frame 4409999999999955900 (99999999999999s), past the recording's end"},
      {{"--skip=-99999999999999s", sine},
       65,
       "begin 4409999999999955800 frames before the recording's start (99999999999999s before "
       "the end; the recording has 100 frames)"},
      {{"--skip=10", "--until=+9223372036854775807", sine},
       65,
       "end at frame 9223372036854775817, past the recording's end"},
      {{"--until=9223372036854775807s", sine},
       65,
       "end at frame 406750706825295613088700 (9223372036854775807s), past"},
      {{"--until=+0.5s", sine},
       65,
       "end at frame 22050 (0.5s after its start), past the recording's end"},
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

TEST(Cli, HeaderlessPcmByItsNameGetsANoteWithTheRemedy) {
  // sox -t raw and ffmpeg -f s16le files go by these names: without --header-bytes the raw
  // layout would take their first 16000 frames for a header, and say nothing.
  const TempDir dir;
  const std::vector<Frame> frames = testing_support::sine_frames(20000, 9000, 7000, 50.0);
  std::vector<uint8_t> pcm = testing_support::recording_bytes(frames);
  pcm.erase(pcm.begin(), pcm.begin() + 64000);
  const std::string note =
      ": note: a file named so usually holds headerless PCM, but it was read in the raw layout, "
      "whose first 64000 bytes (16000 frames) are skipped as a header: give --header-bytes 0 to "
      "measure every frame\n";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool noted;
  };
  const Case kCases[] = {
      {"story.pcm", {}, true},
      {"story.S16LE", {"-f", "tsv"}, true},
      {"story.sw", {"--raw"}, true},
      {"story.s16", {"--analyze"}, true},
      {"story.pcm", {"--header-bytes", "0"}, false},  // the user said what the layout is
      {"story.pcm", {"--header-bytes=64000"}, false},
      {"story.raw", {}, false},  // this tool's own raw layout, header and all
      {"pcm", {}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    testing_support::write_file(path, pcm);
    std::vector<std::string> args = c.options;
    args.push_back(path);
    const ToolRun run = run_tool(kTool, args);
    EXPECT_EQ(run.err, c.noted ? "stereo-ratio: " + path + note : "");
    // The figures are those of the layout as given, note or not.
    std::vector<std::string> plain = {"--raw", "--header-bytes",
                                      c.options.size() > 1 && c.options[1] == "0" ? "0" : "64000"};
    plain.insert(plain.end(), args.begin(), args.end());
    // What made the figures says the options as given, which differ.
    const auto figures = [](const std::string& out) {
      const std::string text = testing_support::without_provenance(out);
      if (text.empty() || text[0] != '{') return text;
      nlohmann::json document = nlohmann::json::parse(text);
      document.erase("provenance");
      return document.dump();
    };
    EXPECT_EQ(figures(run.out), figures(run_tool(kTool, plain).out));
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

// Splits a text into lines, and a line into its tab-separated fields.
// A TSV table's header and rows, after the line that says what made it.
std::vector<std::vector<std::string>> tsv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line :
       testing_support::lines_of(testing_support::without_provenance(text))) {
    rows.push_back(testing_support::split(line, '\t'));
  }
  return rows;
}

// --timeline FILE: the files' results as usual on stdout, and in FILE one row
// per segment and channel holding the figures the --analyze document gives,
// written the same way (empty where the document has null).
TEST(Cli, TimelineFileHoldsARowPerSegmentAndChannel) {
  const TempDir dir;
  const std::string sine = kVectors + "/n20000_sine_correlated.raw";
  const std::string silence = dir.file("silence\there.raw");  // a tab in the name
  testing_support::write_file(
      silence, testing_support::recording_bytes(std::vector<Frame>(1500, Frame{0, 0})));
  const std::string missing = dir.file("missing.raw");
  const std::string tsv = dir.file("timeline.tsv");
  testing_support::write_file(tsv, std::vector<uint8_t>(100000, 'x'));  // replaced
  const std::vector<std::string> files = {sine, missing, silence};
  std::vector<std::string> args = {"--segment=7000", "--sample-rate=8000", "--timeline", tsv};
  args.insert(args.end(), files.begin(), files.end());
  const ToolRun run = run_tool(kTool, args);
  const ToolRun plain = run_tool(kTool, files);
  EXPECT_EQ(run.exit_status, plain.exit_status);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, plain.err);

  // What made it first: the options that change its figures.
  EXPECT_EQ(testing_support::lines_of(read_file(tsv))[0],
            std::string("# stereo-ratio ") + stereo_ratio::version() +
                ", scheme lsq12-static24, measured with --sample-rate=8000 --segment=7000");
  const std::vector<std::vector<std::string>> rows = tsv_rows(read_file(tsv));
  ASSERT_EQ(rows.size(), 1u + 2 * 3 + 2 * 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "channel", "segment", "first_frame",
                                               "start_seconds", "stream_bytes", "coded_values",
                                               "bits_per_value", "rms_dbfs", "peak_dbfs", "clipped",
                                               "residual_rms_dbfs", "prediction_gain_db"}));
  std::size_t row = 1;
  for (const std::string& file : {sine, silence}) {
    SCOPED_TRACE(file);
    const nlohmann::json document = nlohmann::json::parse(
        run_tool(kTool, {"--analyze", "--segment=7000", "--sample-rate=8000", file}).out);
    const nlohmann::json& timeline = document["timeline"];
    const std::string escaped = file == silence ? dir.file("silence\\there.raw") : file;
    for (std::size_t segment = 0; segment < timeline["first_frame"].size(); ++segment) {
      for (const char* channel : {"lead", "follow"}) {
        SCOPED_TRACE(::testing::Message() << channel << " " << segment);
        ASSERT_LT(row, rows.size());
        const std::vector<std::string>& fields = rows[row++];
        ASSERT_EQ(fields.size(), 13u);
        EXPECT_EQ(fields[0], escaped);
        EXPECT_EQ(fields[1], channel);
        EXPECT_EQ(fields[2], std::to_string(segment));
        EXPECT_EQ(fields[3], timeline["first_frame"][segment].dump());
        EXPECT_EQ(fields[4], nlohmann::json(7000.0 * static_cast<double>(segment) / 8000).dump());
        const char* kFigures[] = {"stream_bytes",      "coded_values",      "bits_per_value",
                                  "rms_dbfs",          "peak_dbfs",         "clipped",
                                  "residual_rms_dbfs", "prediction_gain_db"};
        for (std::size_t k = 0; k < 8; ++k) {
          const nlohmann::json& value = timeline[channel][kFigures[k]][segment];
          EXPECT_EQ(fields[5 + k], value.is_null() ? "" : value.dump()) << kFigures[k];
        }
      }
    }
  }
}

// The timeline file is opened before anything is measured: one that cannot
// be created stops the run (73), as does a FIFO that nobody reads, at once
// rather than waiting for a reader forever; one that is also an input is
// refused (64) and left as it was (or not left at all, when the run made it);
// a write that fails is reported (74).
TEST(Cli, TimelineFileProblemsAreReported) {
  const TempDir dir;
  const std::string path = dir.file("take.raw");
  const std::vector<uint8_t> bytes =
      testing_support::recording_bytes(testing_support::noise_frames(3000, 500, 4));
  testing_support::write_file(path, bytes);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const TempDir streams;  // the files standard output and standard error go to
  const std::string out = streams.file("out.tsv");
  const std::string is_stdout =
      ": the timeline file is also standard output, where the results go; give another file";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_path;
    int status;
    std::string says;
    std::string stdout_path = "";
    std::string stderr_path = "";
    bool stdout_pipe = false;
  };
  const Case kCases[] = {
      {{"-f", "tsv", "--timeline", out, path}, "/dev/null", 64, out + is_stdout, out},
      {{"--timeline", "/dev/stdout", path}, "/dev/null", 64, "/dev/stdout" + is_stdout, out},
      // Into a pipe the rows would be spliced with the results.
      {{"--timeline", "/dev/stdout", path},
       "/dev/null",
       64,
       "/dev/stdout" + is_stdout,
       "",
       "",
       true},
      {{"--timeline", "/dev/stderr", path},
       "/dev/null",
       64,
       "/dev/stderr: the timeline file is also standard error, where the messages go; give "
       "another file",
       "",
       streams.file("err.tsv")},
      {{"--timeline", dir.file("no/such/dir.tsv"), path},
       "/dev/null",
       73,
       dir.file("no/such/dir.tsv") + ": cannot create the timeline: No such file or directory"},
      {{"--timeline", fifo, path},
       "/dev/null",
       73,
       fifo + ": cannot create the timeline: a FIFO that no process is reading: not written "
              "(start its reader first, or name another file)"},
      {{"--timeline", path, path},
       "/dev/null",
       64,
       path + ": the timeline file is also an input; give another file"},
      {{"--timeline", path, "-"},
       path,
       64,
       path + ": the timeline file is also an input; give another file"},
      {{"--timeline", dir.file("new.tsv"), dir.file("new.tsv")},
       "/dev/null",
       64,
       dir.file("new.tsv") + ": the timeline file is also an input; give another file"},
      {{"--timeline", "/dev/full", path},
       "/dev/null",
       74,
       "/dev/full: cannot write the timeline: No space left on device"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    testing_support::RunSetup setup;
    setup.stdin_path = c.stdin_path;
    setup.stdout_path = c.stdout_path;
    setup.stderr_path = c.stderr_path;
    setup.stdout_closed_pipe = c.stdout_pipe;
    // A run that would wait forever is ended, and fails.
    std::vector<std::string> args = {"20", kTool};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = run_tool("/usr/bin/timeout", args, setup);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.err, "stereo-ratio: " + c.says + "\n");
    // Nothing is measured before the file is open; a failed write still
    // leaves the results on stdout.
    EXPECT_EQ(run.out, c.status == 74 ? run_tool(kTool, {path}).out : "");
  }
  EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));
  EXPECT_NE(access(dir.file("new.tsv").c_str(), F_OK), 0) << "a refused file made by the run stays";

  // A FIFO that is read gets the rows, as /dev/null takes them.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const std::string& target : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(target);
    const ToolRun run = run_tool("/usr/bin/timeout", {"20", kTool, "--timeline", target, path});
    EXPECT_EQ(run.exit_status, (3000 - 4) % 256);
    EXPECT_EQ(run.err, "");
  }
  std::string rows;
  char buffer[4096];
  for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;) {
    rows.append(buffer, static_cast<std::size_t>(got));
  }
  close(reader);
  EXPECT_EQ(tsv_rows(rows).size(), 1u + 2 * 1) << rows;

  // A pipe of its own takes the rows (as `--timeline >(gzip > t.gz)` gives one), and
  // /dev/stdout is any device standard output goes to: /dev/null swallows both.
  const ToolRun piped = run_tool(
      "/bin/sh", {"-c", "\"$0\" --timeline /dev/fd/3 \"$1\" 3>&1 >/dev/null | cat", kTool, path});
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(tsv_rows(piped.out).size(), 1u + 2 * 1) << piped.out;
  testing_support::RunSetup to_null;
  to_null.stdout_path = "/dev/null";
  const ToolRun swallowed = run_tool(kTool, {"--timeline", "/dev/stdout", path}, to_null);
  EXPECT_EQ(swallowed.exit_status, (3000 - 4) % 256);
  EXPECT_EQ(swallowed.err, "");
}

// A timeline that cannot be written whole (the disk is full, here the file
// size limit) is not put in place: the earlier file stays, nothing is left
// half-written beside it, and the failure is said once; the results still
// go to stdout.
TEST(Cli, TimelineCutShortByAFullDiskKeepsTheEarlierOne) {
  const TempDir dir;
  const std::string take = kVectors + "/n20000_sine_correlated.raw";
  const std::string tsv = dir.file("timeline.tsv");
  const std::string earlier = "an earlier timeline\n";
  testing_support::write_file(tsv, std::vector<uint8_t>(earlier.begin(), earlier.end()));
  // SIGXFSZ ignored: a write past the limit fails with EFBIG, as one on a
  // full disk fails with ENOSPC. The limit is in blocks of 512 bytes; the
  // timeline is some 16 kB.
  const ToolRun run = run_tool(
      "/bin/sh",
      {"-c", "trap '' XFSZ; ulimit -f 8 && exec \"$0\" --segment=250 --timeline \"$1\" \"$2\"",
       kTool, tsv, take});
  EXPECT_EQ(run.exit_status, 74);
  EXPECT_EQ(run.out, run_tool(kTool, {take}).out);
  EXPECT_EQ(run.err, "stereo-ratio: " + tsv + ": cannot write the timeline: File too large\n");
  EXPECT_EQ(read_file(tsv), earlier);
  EXPECT_EQ(testing_support::lines_of(run_tool("/bin/ls", {"-A", dir.path()}).out),
            std::vector<std::string>{"timeline.tsv"});
}

// A standard descriptor closed at the start is never taken by a file the tool
// opens; else the results, messages or input meant for the stream go to or
// come from that file (the ratio lines atop a timeline, an error message in
// it, a recording read as "-"), with the status of a run that went well. A
// closed stdout is a write failure found before anything is measured, a
// closed stdin an input that cannot be read, a closed stderr loses only the
// messages.
TEST(Cli, ClosedStandardStreamsAreNeverReusedForFiles) {
  const TempDir dir;
  const std::string take = kVectors + "/n0100_sine_plus3.raw";
  const std::string missing = dir.file("missing.raw");
  const std::string tsv = dir.file("timeline.tsv");
  const std::string page = dir.file("report.html");
  const std::string lines = run_tool(kTool, {take}).out;
  const std::string no_stdout = "stereo-ratio: cannot write the results: Bad file descriptor\n";
  const std::string no_stdin = "stereo-ratio: -: cannot read: Bad file descriptor\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool in_closed, out_closed, err_closed;
    int status;
    std::string out, err;
    bool timeline_written;
  };
  const Case kCases[] = {
      {"stdout, with a timeline",
       {"--timeline", tsv, take},
       false,
       true,
       false,
       74,
       "",
       no_stdout,
       false},
      {"stdout, with a report",
       {"--report", page, take},
       false,
       true,
       false,
       74,
       "",
       no_stdout,
       false},
      {"stdin, with a timeline",
       {"--timeline", tsv, "-"},
       true,
       false,
       false,
       66,
       "",
       no_stdin,
       true},
      {"stdin, with a report",
       {"--report", page, "-"},
       true,
       false,
       false,
       66,
       "",
       no_stdin,
       false},
      {"stderr, with a timeline",
       {"--timeline", tsv, take, missing},
       false,
       false,
       true,
       1,
       "==> " + take + " <==\n" + lines,
       "",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    unlink(tsv.c_str());
    unlink(page.c_str());
    testing_support::RunSetup setup;
    setup.stdin_closed = c.in_closed;
    setup.stdout_closed = c.out_closed;
    setup.stderr_closed = c.err_closed;
    const ToolRun run = run_tool(kTool, c.args, setup);
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // The timeline holds its rows and nothing else, or is not there.
    if (c.timeline_written) {
      const std::string text = read_file(tsv);
      EXPECT_EQ(testing_support::without_provenance(text).rfind("file\tchannel\t", 0), 0u)
          << text.substr(0, 200);
      EXPECT_EQ(text.find("stereo-ratio: "), std::string::npos) << text.substr(0, 200);
      EXPECT_EQ(text.find("Compression ratio"), std::string::npos) << text.substr(0, 200);
    } else {
      EXPECT_NE(access(tsv.c_str(), F_OK), 0);
    }
    // A page written is a page, not spliced with what was meant for a stream.
    if (access(page.c_str(), F_OK) == 0) {
      const std::string text = read_file(page);
      EXPECT_EQ(text.find("stereo-ratio: -"), std::string::npos);
      EXPECT_EQ(text.find("Compression ratio"), std::string::npos);
    }
  }
}

TEST(Cli, ReaderThatWentAwayStopsTheRunSilentlyWithAWriteFailure) {
  // `stereo-ratio -f tsv corpus/* | head -2`: the write fails with EPIPE. The
  // reader wanted no more: the run stops there, without a message (SIGPIPE
  // is not what does it: that would end the tool with 141), status 74.
  const TempDir dir;
  const std::string path = kVectors + "/n0100_sine_plus3.raw";
  const std::string timeline = dir.file("timeline.tsv");
  testing_support::RunSetup setup;
  setup.stdout_closed_pipe = true;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{path},
        {path, path, "-j2"},
        {"-f", "tsv", path},
        {"--help"},
        {"--timeline", timeline, path, dir.file("missing.raw"), "-j1"}}) {
    SCOPED_TRACE(args.front());
    const ToolRun run = run_tool(kTool, args, setup);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 74);
    EXPECT_EQ(run.err, "");
  }
  // The first file's lines went nowhere: no file after it was measured (the
  // missing one would have said so on stderr), and the timeline of a run that
  // failed is not put in place.
  EXPECT_NE(access(timeline.c_str(), F_OK), 0);
}

// Checks the progress line as it reaches stderr: drawn after "\r" and redrawn
// over itself, at the end blanked out and the cursor put back, so nothing of
// it stays. The count of files done never falls and never passes the number
// of files.
void expect_progress_lines(const std::string& err, int files) {
  ASSERT_EQ(err.rfind('\r', 0), 0u) << "a line is drawn first: " << err;
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err.substr(err.size() - 2), " \r") << "blanked out at the end: " << err;
  EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  const std::string head = "stereo-ratio: ";
  const std::string of_files = "/" + std::to_string(files) + " files";
  int done_before = 0;
  std::istringstream pieces(err.substr(1, err.size() - 2));
  for (std::string piece; std::getline(pieces, piece, '\r');) {
    if (piece.find_first_not_of(' ') == std::string::npos) continue;  // blanked out
    // "stereo-ratio: K/N files[, R frames/s][, T left]", padded with blanks.
    ASSERT_EQ(piece.rfind(head, 0), 0u) << piece;
    const std::size_t digits_end = piece.find_first_not_of("0123456789", head.size());
    ASSERT_NE(digits_end, head.size()) << piece;
    ASSERT_EQ(piece.compare(digits_end, of_files.size(), of_files), 0) << piece;
    std::string rest = piece.substr(digits_end + of_files.size());
    rest.erase(rest.find_last_not_of(' ') + 1);
    const auto take = [&rest](const char* allowed, const std::string& suffix) {
      if (rest.rfind(", ", 0) != 0) return;
      const std::size_t end = rest.find_first_not_of(allowed, 2);
      if (end == 2 || end == std::string::npos || rest.compare(end, suffix.size(), suffix) != 0) {
        return;
      }
      rest.erase(0, end + suffix.size());
    };
    take("0123456789.kM", " frames/s");
    take("0123456789:", " left");
    EXPECT_EQ(rest, "") << piece;
    const int done = std::stoi(piece.substr(head.size(), digits_end - head.size()));
    EXPECT_GE(done, done_before) << err;
    EXPECT_LE(done, files) << err;
    done_before = done;
  }
}

TEST(Cli, ProgressLineOnlyOnATerminalOrWhenAsked) {
  const std::string path = kVectors + "/n3000_pair.raw";
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    const char* begins;  // how stderr begins when a line is shown; nullptr: none shown
  };
  // Files measured side by side can finish before the first drawing (the
  // machine may be busy); one by one, the first line is drawn before the
  // first file starts.
  const Case kCases[] = {
      {{path, path}, true, "\rstereo-ratio: "},
      {{path, path, "--no-progress"}, true, nullptr},
      {{path}, true, nullptr},  // one short file: over before a line would help
      {{path, path}, false, nullptr},
      {{path, path, "--progress"}, false, "\rstereo-ratio: "},
      {{path, path, "--progress", "-j1"}, false, "\rstereo-ratio: 0/2 files"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.args.size() << " args, last " << c.args.back()
                                    << (c.terminal ? ", terminal" : ""));
    testing_support::RunSetup setup;
    setup.stderr_terminal = c.terminal;
    const ToolRun run = run_tool(kTool, c.args, setup);
    EXPECT_EQ(run.exit_status, c.args.size() == 1 ? 180 : 0);
    EXPECT_EQ(run.out.find("stereo-ratio:"), std::string::npos) << "stdout stays clean";
    if (c.begins == nullptr) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_EQ(run.err.rfind(c.begins, 0), 0u) << run.err;
    expect_progress_lines(run.err, 2);
  }
}

TEST(Cli, RunningOutOfMemoryEndsInStatus71WithAMessageNeverASignal) {
#ifdef SR_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve far more address space than any limit tried here";
#endif
  // Under a growing limit on the address space, from just above what the
  // loader needs until the run succeeds: every run either prints the full
  // result or says "out of memory" with status 71; none dies of a signal
  // (an exception that cannot be allocated used to abort at the very start).
  // Once a file is being measured, the message names it; no run leaves an
  // unfinished report behind, not even one that ends in the runtime's
  // terminate (the page's JSON freed while unwinding allocates, which one
  // second a segment of a short recording reaches).
  const std::string path = kVectors + "/n3000_pair.raw";
  const TempDir dir;
  const std::string report = dir.file("r.html");
  struct Case {
    std::vector<std::string> args;
    uint64_t
        step;  // bytes, after a first MiB in steps of 64 KiB, where the start-up allocations fail
  };
  const Case kCases[] = {
      {{path}, 256 << 10},
      {{"-j2", "-f", "tsv", path, path}, 2 << 20},  // threads: each with its own stack and heap
      {{"--threads=1", "--segment=1", "--report", report, kVectors + "/n20000_sine_correlated.raw"},
       256 << 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front());
    const std::string& file = c.args.back();
    const ToolRun unlimited = run_tool(kTool, c.args);
    ASSERT_EQ(unlimited.err, "");
    testing_support::RunSetup setup;
    const auto run_under = [&](uint64_t limit) {
      setup.address_space_limit = limit;
      return run_tool(kTool, c.args, setup);
    };
    // The dynamic loader ends with 127 when it cannot map a library or set
    // up thread-local storage, before the tool runs; no case here has that
    // status of its own.
    ASSERT_NE(unlimited.exit_status, 127);
    const auto loads = [](const ToolRun& run) { return run.exit_status != 127; };
    // The least limit at which the loader maps the program, to 64 KiB. Below
    // the program's own size and a MiB for its stack and the loader, the
    // kernel cannot even start it (SIGSEGV before the loader runs): the
    // search starts above that.
    struct stat program {};
    ASSERT_EQ(stat(kTool.c_str(), &program), 0);
    uint64_t low = (1 << 20) + static_cast<uint64_t>(program.st_size);
    uint64_t high = uint64_t{1} << 30;
    ASSERT_FALSE(loads(run_under(low)));
    ASSERT_TRUE(loads(run_under(high)));
    while (high - low > (64 << 10)) {
      const uint64_t middle = low + (high - low) / 2;
      (loads(run_under(middle)) ? high : low) = middle;
    }
    int out_of_memory = 0;
    bool succeeded = false;
    bool named = false;  // a message named the file: the runs above measure it too
    for (uint64_t limit = high; !succeeded && limit < (uint64_t{1} << 30);
         limit += limit < high + (1 << 20) ? (64 << 10) : c.step) {
      SCOPED_TRACE(testing::Message() << "limit " << (limit >> 10) << " KiB");
      const ToolRun run = run_under(limit);
      ASSERT_EQ(run.signal, 0) << run.err;
      const std::vector<std::string> left =
          testing_support::lines_of(run_tool("/bin/ls", {"-A", dir.path()}).out);
      EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"r.html"})
          << "left behind: " << left.front();
      for (const std::string& name : left) unlink(dir.file(name).c_str());
      if (!loads(run)) continue;  // the loader's needs are not quite monotonic
      succeeded = run.exit_status == unlimited.exit_status && run.out == unlimited.out;
      if (succeeded) {
        EXPECT_EQ(run.err, "");
        continue;
      }
      ++out_of_memory;
      EXPECT_EQ(run.exit_status, 71) << run.err;
      EXPECT_NE(run.err.find("out of memory\n"), std::string::npos) << run.err;
      named = named || run.err.find("stereo-ratio: " + file + ": out of memory\n") == 0;
      if (named) {
        EXPECT_NE(run.err.find(file + ": out of memory\n"), std::string::npos) << run.err;
      }
      // Rows already printed are true results; the rest are error rows.
      for (std::size_t start = 0; start < run.out.size();) {
        const std::size_t end = run.out.find('\n', start);
        const std::string row = run.out.substr(start, end - start + 1);
        EXPECT_TRUE(unlimited.out.find(row) != std::string::npos ||
                    row.find("\terror\tout of memory\t") != std::string::npos)
            << row;
        start = end + 1;
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(out_of_memory, 0) << "no limit tried was tight enough to fail";
  }
}

TEST(Cli, LoudSampleAmongTheUncountedEndsThatChannelOnly) {
  // A quiet recording whose only loud sample sits among the first 22 frames:
  // the model has never seen a code that long, and the sample's bit symbols
  // exhaust the coder's interval. That channel is cut there and its count is
  // that index; the other channel is measured as usual. On a terminal both
  // streams share, the problem stands right after its channel's line.
  struct Case {
    bool loud_lead;
    int index;
    int status;  // the follow channel's count
    const char* says;
    const char* never_says;
  };
  const Case kCases[] = {
      {true, 5, 96, "lead channel could not be coded past index 5", "follow channel could"},
      {false, 7, 7, "follow channel could not be coded past index 7", "lead channel could"},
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

    testing_support::RunSetup shared;
    shared.stderr_to_stdout = true;
    const ToolRun together = run_tool(kTool, {path}, shared);
    const std::vector<std::string> lines = testing_support::lines_of(together.out);
    const auto line_with = [&](const std::string& text, std::size_t from) {
      std::size_t index = from;
      while (index < lines.size() && lines[index].find(text) == std::string::npos) ++index;
      return index;
    };
    const std::size_t follow_line = line_with("Compression ratio ", 1);
    ASSERT_LT(follow_line, lines.size()) << together.out;
    EXPECT_EQ(line_with(c.says, 0) < follow_line, c.loud_lead) << together.out;
  }
}

}  // namespace
