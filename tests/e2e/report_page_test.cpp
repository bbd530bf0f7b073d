// report_page_test.cpp - the --report page from the built tool: its data, its safety, its file.
// (tests/python/test_report_page.py opens the page in a browser.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using Json = nlohmann::json;
using testing_support::read_file;
using testing_support::recording_bytes;
using testing_support::run_tool;
using testing_support::RunSetup;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

const std::string kTool = STEREO_RATIO_BIN;
const std::string kVectors = VECTORS_DIR;
const std::string kFixtures = FIXTURES_DIR;

// The page's tests, for a tool that has the charting libraries built in.
class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SR_REPORT_AVAILABLE) {
      GTEST_SKIP()
          << "this build has no charting libraries (Debian: libjs-dygraphs libjs-chart.js)";
    }
  }
};

void write_text(const std::string& path, const std::string& text) {
  write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

constexpr char kDataStart[] = "<script type=\"application/json\" id=\"report-data\">";

// The JSON the page carries.
Json page_data(const std::string& page) {
  const std::size_t start = page.find(kDataStart);
  if (start == std::string::npos) return Json();
  const std::size_t from = start + sizeof kDataStart - 1;
  return Json::parse(page.substr(from, page.find("</script>", from) - from));
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Everything outside the files of a directory's listing: names of unfinished reports left behind.
std::vector<std::string> directory_listing(const std::string& path) {
  return testing_support::lines_of(run_tool("/bin/ls", {"-A", path}).out);
}

// Whether the file system under directory offers files without a name that
// /proc lets a process link, which the tool then writes its report in.
bool unnamed_offered(const std::string& directory) {
#ifdef O_TMPFILE
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat link {};
  const bool linkable = lstat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &link) == 0;
  close(fd);
  return linkable;
#else
  static_cast<void>(directory);
  return false;
#endif
}

TEST_F(Report, DataAreTheAnalysisDocumentsAndTableRowsOfEveryFile) {
  // A measured file, a missing one, a cut channel and a name that tries to
  // close the data's element and holds an address.
  const TempDir dir;
  const std::string cut = dir.file("loud_start.raw");
  write_file(cut, recording_bytes(testing_support::loud_start_frames()));
  // A path: "</script>" holds a slash too.
  const std::string hostile = dir.file("https://x</script><script>alert(1)</script>&.raw");
  ASSERT_EQ(run_tool("/bin/mkdir", {"-p", hostile.substr(0, hostile.rfind('/'))}).exit_status, 0);
  write_text(hostile, read_file(kVectors + "/n3000_pair.raw"));
  const std::vector<std::string> files = {kVectors + "/n20000_sine_correlated.raw",
                                          dir.file("missing.raw"), cut, hostile};
  const std::string report = dir.file("report.html");

  std::vector<std::string> args = {"--report", report, "-f", "jsonl"};
  args.insert(args.end(), files.begin(), files.end());
  const ToolRun run = run_tool(kTool, args);
  EXPECT_EQ(run.exit_status, 1);
  const std::string page = read_file(report);

  // Nothing the page holds reaches the network or ends an element early: no
  // address with a scheme, none relative to the scheme ("//host/..."), no
  // style that loads anything.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  for (const char* address : {"://", "\"//", "'//", "url("}) {
    EXPECT_EQ(page.find(address), std::string::npos) << address;
  }
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
  EXPECT_EQ(count_of(page, "<script"), count_of(page, "</script>"));
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);

  const Json data = page_data(page);
  ASSERT_TRUE(data.is_object()) << "the page's data does not parse";
  ASSERT_EQ(data["files"].size(), files.size());
  std::vector<std::string> rows;
  const std::string table = testing_support::without_provenance(run.out);
  for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    rows.push_back(table.substr(at, end - at));
  }
  ASSERT_EQ(rows.size(), files.size());
  for (std::size_t index = 0; index < files.size(); ++index) {
    SCOPED_TRACE(files[index]);
    const Json& entry = data["files"][index];
    EXPECT_EQ(entry["row"], Json::parse(rows[index]));  // the table's row, as printed
    const ToolRun alone = run_tool(kTool, {"--analyze", files[index]});
    if (entry["row"]["status"] == "error") {
      EXPECT_TRUE(entry["analysis"].is_null());
      EXPECT_EQ(alone.out, "");
      continue;
    }
    // The document, and its timeline (one-second segments) as --segment=0 asks for it.
    Json analysis = entry["analysis"];
    if (analysis.contains("timeline")) {
      const ToolRun timed = run_tool(kTool, {"--analyze", "--segment=0", files[index]});
      // The page's documents are the tool's, but for the line that says what made it.
      Json timed_document = Json::parse(timed.out);
      timed_document.erase("provenance");
      EXPECT_EQ(analysis, timed_document);
      analysis.erase("timeline");
    }
    Json alone_document = Json::parse(alone.out);
    alone_document.erase("provenance");
    EXPECT_EQ(analysis, alone_document);
    const ToolRun lines = run_tool(kTool, {files[index]});
    EXPECT_EQ("Compression ratio  " + entry["lead_ratio_text"].get<std::string>() +
                  "\nCompression ratio  " + entry["follow_ratio_text"].get<std::string>() + "\n",
              lines.out);
  }
  EXPECT_EQ(data["files"][2]["row"]["status"], "cut");
  EXPECT_EQ(data["files"][3]["row"]["file"], hostile);
}

TEST_F(Report, EachFileIsTimedByItsOwnRateOrTheOneGivenForRawInput) {
  // The rate a file's duration and times go by: an audio file's own, whatever --sample-rate
  // says; raw input's from --sample-rate, or none.
  const TempDir dir;
  const std::string audio = dir.file("take.wav");
  write_file(audio, testing_support::wav_bytes(testing_support::loud_start_frames(), 48000));
  const std::string raw = kVectors + "/n3000_pair.raw";
  struct Case {
    std::vector<std::string> options;
    Json audio_rate, raw_rate;
  };
  const Case kCases[] = {
      {{}, 48000, nullptr},
      {{"--sample-rate=8000"}, 48000, 8000},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--report", dir.file("r.html"), audio, raw, dir.file("missing")});
    run_tool(kTool, args);
    const Json files = page_data(read_file(dir.file("r.html")))["files"];
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["sample_rate"], c.audio_rate);
    EXPECT_EQ(files[1]["sample_rate"], c.raw_rate);
    EXPECT_TRUE(files[2]["sample_rate"].is_null());
    EXPECT_TRUE(files[1]["row"]["sample_rate"].is_null());  // the table's row stays as it is
  }
}

TEST_F(Report, StdoutAndStatusStayAsTheyAreWithoutIt) {
  const TempDir dir;
  const std::string pair = kVectors + "/n3000_pair.raw";
  const std::string sine = kVectors + "/n0260_sine_status.raw";
  struct Case {
    std::vector<std::string> plain_args;
    std::size_t files;
  };
  const Case kCases[] = {
      {{pair}, 1},                                  // status: the follow channel's count
      {{sine}, 1},                                  // count 256: status 0
      {{"--analyze", pair}, 1},                     //
      {{"-f", "tsv", pair, dir.file("none")}, 2},   // a file missing: status 1
      {{"-j2", "--analyze", pair, sine, pair}, 3},  // in the arguments' order
      {{"--threads=1", "-f", "csv", kFixtures + "/residual_out_of_range_n33.raw"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.plain_args.back());
    std::vector<std::string> args = c.plain_args;
    args.push_back("--report=" + dir.file("r.html"));
    const ToolRun plain = run_tool(kTool, c.plain_args);
    const ToolRun reported = run_tool(kTool, args);
    EXPECT_EQ(reported.out, plain.out);
    EXPECT_EQ(reported.err, plain.err);
    EXPECT_EQ(reported.exit_status, plain.exit_status);
    EXPECT_EQ(page_data(read_file(dir.file("r.html")))["files"].size(), c.files);
  }
}

TEST_F(Report, ANameItCannotHaveStopsTheRunBeforeMeasuring) {
  const TempDir dir;
  const std::string recording = kVectors + "/n3000_pair.raw";
  const std::string audio = dir.file("take.wav");
  write_text(audio, read_file(recording));  // not a page: must survive
  const std::string old_report = dir.file("old.html");
  write_text(old_report, std::string("<!DOCTYPE html>\n<p>an earlier report</p>\n"));
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string report;
    int status;
    std::string problem;  // on stderr after "stereo-ratio: "
  };
  const Case kCases[] = {
      // Refused at once, rather than waiting for a reader forever.
      {fifo, 73,
       fifo + ": cannot write the report: a FIFO that no process is reading: not written (start "
              "its reader first, or name another file)"},
      {dir.file("no/such/dir/r.html"), 73,
       dir.file("no/such/dir/r.html") + ": cannot write the report: No such file or directory"},
      {dir.path(), 73, dir.path() + ": cannot write the report: is a directory"},
      {audio, 73,
       audio + ": cannot write the report: exists and is not an HTML page: not overwritten "
               "(remove it, or name another file)"},
      {"", 64, "invalid argument '' for '--report': a file name expected"},
      {"-", 64, "invalid argument '-' for '--report': a file name expected"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.report);
    // A run that would wait forever is ended, and fails.
    const ToolRun run =
        run_tool("/usr/bin/timeout", {"20", kTool, "--report=" + c.report, recording});
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("stereo-ratio: " + c.problem, 0), 0u) << run.err;
  }
  EXPECT_TRUE(read_file(audio) == read_file(recording)) << "the recording was overwritten";

  // An earlier report is replaced, an empty file filled, /dev/null written
  // into; a symbolic link to a file not there yet makes that file, as a
  // shell's redirection does, and stays a link.
  const std::string empty = dir.file("empty.html");
  write_text(empty, std::string());
  const std::string link = dir.file("link.html");
  ASSERT_EQ(symlink("made.html", link.c_str()), 0);
  for (const std::string& report : {old_report, empty, std::string("/dev/null"), link}) {
    SCOPED_TRACE(report);
    const ToolRun run = run_tool(kTool, {"--report", report, recording});
    EXPECT_EQ(run.exit_status, 2996 % 256);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(page_data(read_file(old_report))["files"].size(), 1u);
  EXPECT_EQ(page_data(read_file(empty))["files"].size(), 1u);
  EXPECT_EQ(page_data(read_file(dir.file("made.html")))["files"].size(), 1u);
  struct stat status {};
  EXPECT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
  // Nothing else was left in the directory: no unfinished report.
  EXPECT_EQ(directory_listing(dir.path()),
            (std::vector<std::string>{"empty.html", "fifo", "link.html", "made.html", "old.html",
                                      "take.wav"}));
}

// An output that would replace an input, the other output, or what standard
// output or standard error write to is refused before anything is opened or
// measured (64), whatever the options: the page replaced the timeline,
// `--raw --report page.html page.html` measured the earlier page as a
// recording, then replaced it, and `--report r.html x.wav > r.html` left the
// page where the results should be, with success. Two names of one file not
// there yet count as one.
TEST_F(Report, AnOutputThatWouldReplaceAnInputOrTheOtherOutputIsRefused) {
  const TempDir dir;
  const TempDir streams;  // the files standard output and standard error go to
  const std::string recording = kVectors + "/n3000_pair.raw";
  const std::string page = dir.file("page.html");
  ASSERT_EQ(run_tool(kTool, {"--report", page, recording}).err, "");
  const std::string earlier = read_file(page);
  const std::string both = dir.file("both");
  const std::string out = streams.file("out.html");
  const std::string err = streams.file("err.html");
  const std::string is_stdout =
      ": the report file is also standard output, where the results "
      "go; give another file";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_path;
    std::string says;  // on stderr after "stereo-ratio: "
    std::string stdout_path = "";
    std::string stderr_path = "";
    bool stdout_pipe = false;
  };
  const Case kCases[] = {
      {{"--report", both, "--timeline", both, recording},
       "/dev/null",
       both + ": named as both the report and the timeline file; give each its own"},
      {{"--report", both, "--timeline", dir.path() + "/./both", recording},
       "/dev/null",
       both + ": named as both the report and the timeline file; give each its own"},
      {{"--raw", "--report", page, page},
       "/dev/null",
       page + ": the report file is also an input; give another file"},
      {{"--report", page, recording, "-"},
       page,
       page + ": the report file is also an input; give another file"},
      {{"--report", out, recording}, "/dev/null", out + is_stdout, out},
      {{"--report", "/dev/stdout", recording}, "/dev/null", "/dev/stdout" + is_stdout, out},
      // Into a pipe the page would be spliced with the results.
      {{"--report", "/dev/stdout", recording},
       "/dev/null",
       "/dev/stdout" + is_stdout,
       "",
       "",
       true},
      {{"--report", "/dev/stderr", recording},
       "/dev/null",
       "/dev/stderr: the report file is also standard error, where the messages go; give "
       "another file",
       "",
       err},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    RunSetup setup;
    setup.stdin_path = c.stdin_path;
    setup.stdout_path = c.stdout_path;
    setup.stderr_path = c.stderr_path;
    setup.stdout_closed_pipe = c.stdout_pipe;
    const ToolRun run = run_tool(kTool, c.args, setup);
    EXPECT_EQ(run.exit_status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "stereo-ratio: " + c.says + "\n");
  }
  EXPECT_TRUE(read_file(page) == earlier) << "the page was replaced";
  EXPECT_EQ(directory_listing(dir.path()), std::vector<std::string>{"page.html"});
}

TEST_F(Report, ARunThatCannotWriteItsResultsKeepsTheEarlierReport) {
  // Its output goes to a pipe nobody reads, or the page outgrows the largest
  // file the run may write (ulimit -f, in blocks of 512 or 1024 bytes; with
  // SIGXFSZ ignored the write fails): the run fails, and no cut page takes
  // the earlier report's place.
  const TempDir dir;
  const std::string report = dir.file("r.html");
  const std::string earlier = "<!DOCTYPE html>\n<p>an earlier report</p>\n";
  const std::string pair = kVectors + "/n3000_pair.raw";
  for (const bool page_too_large : {false, true}) {
    SCOPED_TRACE(page_too_large ? "a page past the file size limit" : "stdout a closed pipe");
    write_text(report, earlier);
    RunSetup setup;
    setup.stdout_closed_pipe = !page_too_large;
    const ToolRun run =
        page_too_large
            ? run_tool("/bin/sh", {"-c",
                                   "trap '' XFSZ && ulimit -f 100 && exec \"$0\" --report "
                                   "\"$1\" \"$2\"",
                                   kTool, report, pair})
            : run_tool(kTool, {"--report", report, pair, pair}, setup);
    EXPECT_EQ(run.exit_status, 74);
    if (page_too_large) {
      EXPECT_EQ(run.err, "stereo-ratio: " + report + ": cannot write the report: File too large\n");
    }
    EXPECT_TRUE(read_file(report) == earlier) << "the earlier report was replaced";
    EXPECT_EQ(directory_listing(dir.path()), std::vector<std::string>{"r.html"});
  }
}

TEST_F(Report, ANewReportGetsTheUsualPermissions) {
  // Written as a private temporary file first, it must not stay private.
  const TempDir dir;
  const std::string report = dir.file("r.html");
  const ToolRun run = run_tool("/bin/sh", {"-c", "umask 022 && exec \"$0\" --report \"$1\" \"$2\"",
                                           kTool, report, kVectors + "/n3000_pair.raw"});
  EXPECT_EQ(run.err, "");
  struct stat status {};
  ASSERT_EQ(stat(report.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// A signal that ends the run leaves no unfinished report: SIGTERM, and SIGKILL
// too where the file system offers a file without a name to write it in. One
// the caller ignores (nohup leaves SIGHUP ignored) stays ignored: the run
// goes on and puts its report in place. The tool waits on standard input (a
// FIFO) with its report begun; once it holds the report's file open, the
// signal, then the recording.
TEST_F(Report, AnInterruptedRunLeavesNoUnfinishedReport) {
  const std::string recording = kVectors + "/n3000_pair.raw";
  const std::string script =
      "mkfifo \"$1/in\" || exit\n"
      "[ \"$2\" = HUP ] && trap '' HUP\n"
      "\"$0\" --report \"$1/out/r.html\" - < \"$1/in\" & pid=$!\n"
      "exec 3> \"$1/in\"\n"
      "tries=0\n"
      "until ls -l /proc/$pid/fd | grep -q \"$1/out/\" || [ $tries -ge 600 ]; do\n"
      "  sleep 0.05; tries=$((tries + 1))\n"
      "done\n"
      "ls -l /proc/$pid/fd | grep -c \"$1/out/\"\n"
      "kill -$2 $pid\n"
      "[ \"$2\" = HUP ] && cat \"$3\" >&3\n"
      "exec 3>&-\n"
      "wait $pid; echo \"status $?\"\n";
  struct Case {
    const char* signal;
    std::string out;  // after the count of the report's files the tool holds open
    std::vector<std::string> left;
  };
  const Case kCases[] = {
      {"TERM", "status 143\n", {}},
      {"KILL", "status 137\n", {}},
      {"HUP", run_tool(kTool, {recording}).out + "status 180\n", {"r.html"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.signal);
    const TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const ToolRun run = run_tool("/bin/sh", {"-c", script, kTool, dir.path(), c.signal, recording});
    EXPECT_EQ(run.out, "1\n" + c.out) << run.err;
    if (std::string(c.signal) == "KILL" && !unnamed_offered(dir.file("out"))) {
      std::printf("note: no file without a name here: a killed run leaves its named file\n");
      continue;
    }
    EXPECT_EQ(directory_listing(dir.file("out")), c.left);
  }
}

TEST(ReportUnavailable, ABuildWithoutTheLibrariesRefusesIt) {
  if (SR_REPORT_AVAILABLE) GTEST_SKIP() << "this build has the charting libraries";
  const TempDir dir;
  const ToolRun run =
      run_tool(kTool, {"--report", dir.file("r.html"), kVectors + "/n3000_pair.raw"});
  EXPECT_EQ(run.exit_status, 69);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("stereo-ratio: --report is not available: ", 0), 0u) << run.err;
  EXPECT_EQ(directory_listing(dir.path()), std::vector<std::string>{});
}

}  // namespace
