// batch_test.cpp - several files per call: order, headers, tables, exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/output/ratio_text.h"
#include "lib/common/md5.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using Json = nlohmann::json;
using testing_support::lines_of;

// A table's header and rows, after the line that says what made it.
std::vector<std::string> table_lines(const std::string& out) {
  return lines_of(testing_support::without_provenance(out));
}
using testing_support::loud_start_frames;
using testing_support::read_file;
using testing_support::recording_bytes;
using testing_support::run_tool;
using testing_support::split;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

// Both paths come from macros that the build has to define: the tool under test and the directory
// of reference recordings. Being std::string rather than literals, they can be joined with +
// below.
const std::string kTool = STEREO_RATIO_BIN;
const std::string kVectors = VECTORS_DIR;

// Takes args by value and appends to that copy, so the caller's vector is left as it was and one
// file list can serve many calls. The order is kept: args first, then more, which lets a test put
// options before or after the files.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A small corpus: a long file first (it finishes last when files run side by
// side), a file that cannot be opened in the middle, short ones after it.
struct Corpus {
  // Has to stay the first member: members are initialised in the order of their declaration, and
  // the paths below call dir.file().
  TempDir dir;
  std::string long_file = dir.file("long.raw");
  // Only the name is made. Nothing writes this file, so opening it fails with "No such file or
  // directory".
  std::string missing = dir.file("missing.raw");
  std::string short_file = kVectors + "/n0100_sine_plus3.raw";
  std::string pair = kVectors + "/n3000_pair.raw";
  Corpus() {
    write_file(long_file, recording_bytes(testing_support::noise_frames(400000, 3000, 11)));
  }
  // The tests rely on these positions: the missing file is at index 1, so in a table with a header
  // its row is rows[2].
  std::vector<std::string> files() const { return {long_file, missing, short_file, pair}; }
};

TEST(Batch, ResultsComeInTheOrderOfTheArguments) {
  const Corpus corpus;
  const std::vector<std::string> measured = {corpus.long_file, corpus.short_file, corpus.pair};
  std::string expected;
  for (const std::string& file : measured) {
    const ToolRun single = run_tool(kTool, {file});
    ASSERT_EQ(single.err, "");
    expected += (expected.empty() ? "" : "\n") + ("==> " + file + " <==\n") + single.out;
  }
  const std::string missing_line =
      "stereo-ratio: " + corpus.missing + ": cannot open: No such file or directory\n";
  for (const char* jobs : {"-j1", "-j2", "-j8", "-j0"}) {  // 0: one per CPU
    SCOPED_TRACE(jobs);
    const ToolRun run = run_tool(kTool, with({jobs}, corpus.files()));
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, missing_line);
    EXPECT_EQ(run.exit_status, 1);

    const ToolRun table = run_tool(kTool, with({jobs, "--format=tsv"}, corpus.files()));
    const std::vector<std::string> rows = table_lines(table.out);
    ASSERT_EQ(rows.size(), 5u) << table.out;
    EXPECT_EQ(rows[2], corpus.missing +
                           "\t\t\t\t\t\terror\tcannot open: No such file or directory" +
                           std::string(22, '\t'));
    for (std::size_t file = 0; file < 4; ++file) {
      EXPECT_EQ(split(rows[file + 1], '\t')[0], corpus.files()[file]);
    }
    EXPECT_EQ(table.err, missing_line);
    EXPECT_EQ(table.exit_status, 1);
  }
}

// Measurements with the ladder side by side each give memory back between their passes at the
// same moments: in a sanitizer's build (whose malloc is not glibc's) those calls crashed the tool
// in about half of such runs. Each run here must give every row, and the same rows as -j1.
TEST(Batch, LaddersSideBySideGiveTheirRowsEveryTime) {
  std::vector<std::string> files;
  for (const char* name :
       {"n3000_pair.raw", "n3000_identical.raw", "n8000_square_clipped.raw",
        "n20000_sine_correlated.raw", "n1000_silence_both.raw", "n3000_pair_swapped.raw",
        "n0100_sine_plus3.raw", "n1000_lead_silent.raw"}) {
    files.push_back(kVectors + "/" + name);
  }
  const ToolRun serial = run_tool(kTool, with({"--explain", "-f", "tsv", "-j1"}, files));
  ASSERT_EQ(table_lines(serial.out).size(), files.size() + 1) << serial.err;
  for (int run = 0; run < 6; ++run) {
    const ToolRun side_by_side = run_tool(kTool, with({"--explain", "-f", "tsv", "-j4"}, files));
    EXPECT_EQ(side_by_side.out, serial.out) << run << side_by_side.err;
    EXPECT_EQ(side_by_side.exit_status, serial.exit_status) << run;
  }
}

TEST(Batch, StatusIsZeroOnlyWhenEveryFileWasMeasuredAndVerified) {
  const TempDir dir;
  const std::string good = kVectors + "/n0100_sine_plus3.raw";  // count 96 alone
  const std::string too_short = dir.file("too_short.raw");
  write_file(too_short, recording_bytes({{1, 2}}));
  // A loud sample among the first frames cuts the lead channel's coding at index 5.
  const std::string cut = dir.file("cut.raw");
  write_file(cut, recording_bytes(loud_start_frames()));
  const std::string missing = dir.file("missing.raw");

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* row_status;  // the last row's status with --format tsv
  };
  const Case kCases[] = {
      {{good}, 96, "ok"},  // one file, two lines: the follow channel's count
      {{good, good}, 0, "ok"},
      {{cut}, 96, "cut"},
      {{good, cut}, 1, "cut"},
      {{too_short}, 65, "error"},
      {{good, too_short}, 1, "error"},
      {{missing}, 66, "error"},
      {{good, missing}, 1, "error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back() + " of " + std::to_string(c.args.size()));
    EXPECT_EQ(run_tool(kTool, c.args).exit_status, c.status);
    for (const char* format : {"--format=tsv", "--format=csv", "--format=jsonl"}) {
      const ToolRun table = run_tool(kTool, with({format}, c.args));
      EXPECT_EQ(table.exit_status, std::string(c.row_status) == "ok" ? 0 : 1) << format;
    }
    const ToolRun tsv = run_tool(kTool, with({"-f", "tsv"}, c.args));
    const std::vector<std::string> fields = split(table_lines(tsv.out).back(), '\t');
    ASSERT_EQ(fields.size(), 30u) << tsv.out;
    EXPECT_EQ(fields[6], c.row_status);
  }
  // The cut row says where, as stderr does.
  const ToolRun cut_row = run_tool(kTool, {"-f", "csv", cut});
  EXPECT_NE(cut_row.out.find(",96,cut,lead channel could not be coded past index 5: "),
            std::string::npos)
      << cut_row.out;
  EXPECT_EQ(cut_row.err.rfind("stereo-ratio: " + cut + ": lead channel could not be coded", 0), 0u)
      << cut_row.err;
}

TEST(Batch, AnalyzeWritesOneDocumentPerInputInOrder) {
  // A file that cannot be measured gets a document with its error, so that
  // line i is always input i's.
  const TempDir dir;
  const std::string missing = dir.file("missing.raw");
  const std::vector<std::string> files = {kVectors + "/n3000_pair.raw", missing,
                                          kVectors + "/n0100_sine_plus3.raw"};
  const ToolRun run = run_tool(kTool, with(files, {"--analyze", "-j2"}));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "stereo-ratio: " + missing + ": cannot open: No such file or directory\n");
  const std::vector<std::string> lines = lines_of(run.out);
  // Each document has to fit on one line for the pairing by index to work, and the loop below
  // reads lines[i] for each file.
  ASSERT_EQ(lines.size(), files.size()) << run.out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const Json document = Json::parse(lines[i]);
    EXPECT_EQ(document["input"]["file"], files[i]);
    if (files[i] == missing) {
      EXPECT_EQ(document["error"], Json({{"code", "cannot read"},
                                         {"message", "cannot open: No such file or directory"}}));
      continue;
    }
    // A document printed alone is indented over several lines, while in a batch it takes one.
    // Comparing the parsed values leaves the layout out and checks the content.
    const Json alone = Json::parse(run_tool(kTool, {"--analyze", files[i]}).out);
    EXPECT_EQ(document, alone);
  }
  // The error says it in the tool's terms, channels counted from 1, as the line on stderr does.
  const ToolRun channels =
      run_tool(kTool, with({files[0], files[2]}, {"--analyze", "--channels", "2,3"}));
  // Two recordings are passed so that each document is a single line. With one recording the first
  // line would be only the opening brace and would not parse.
  EXPECT_EQ(Json::parse(lines_of(channels.out).at(0))["error"]["message"],
            "channels 2,3 asked for, but the recording has 2: give 1,2 or 2,1");
}

TEST(Batch, OpenFilesRunningOutLowerTheParallelismInsteadOfLosingFiles) {
  // Sixteen measurements at once need more descriptors than a limit of 12
  // leaves: a file that meets none waits for another measurement to close
  // its own and is measured then. No row may come back "Too many open files".
#ifdef SR_VPTR_CHECK_NEEDS_DESCRIPTORS
  GTEST_SKIP() << "the sanitizer's check of virtual calls needs a free file descriptor, which "
                  "this test takes away; the builds without it run the test";
#endif
  const TempDir dir;
  const std::vector<uint8_t> bytes = recording_bytes(testing_support::noise_frames(20000, 3000, 7));
  std::string files;
  for (int i = 0; i < 120; ++i) {
    const std::string path = dir.file("f" + std::to_string(i) + ".raw");
    write_file(path, bytes);
    files += " '" + path + "'";
  }
  const ToolRun run =
      run_tool("/bin/sh", {"-c", "ulimit -n 12 && exec '" + kTool + "' -j 16 -f tsv" + files});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  const std::vector<std::string> rows = table_lines(run.out);
  ASSERT_EQ(rows.size(), 121u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(split(rows[i], '\t')[6], "ok") << rows[i];
  }

  // A limit of 4 leaves no descriptor to spare even for a measurement that
  // runs alone, and no other will close one: each file is an error row at
  // once, never a wait for room that cannot come (timeout ends such a wait).
  // Descriptor 3, which a test runner may leave open, is closed for it.
  const std::vector<std::string> two = {kVectors + "/n3000_pair.raw",
                                        kVectors + "/n0100_sine_plus3.raw"};
  const ToolRun starved =
      run_tool("/usr/bin/timeout",
               {"-s", "KILL", "60", "/bin/sh", "-c",
                "exec 3>&- && ulimit -n 4 && exec \"$0\" -j2 -f tsv --no-header \"$1\" \"$2\"",
                kTool, two[0], two[1]});
  EXPECT_EQ(starved.exit_status, 1);
  const std::vector<std::string> errors = lines_of(starved.out);
  ASSERT_EQ(errors.size(), 2u) << starved.out;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const std::vector<std::string> fields = split(errors[i], '\t');
    EXPECT_EQ(fields[0], two[i]);
    EXPECT_EQ(fields[6], "error");
    EXPECT_NE(fields[7].find(": Too many open files"), std::string::npos) << fields[7];
  }

  // Where the --timeline and --report files hold the last descriptors, no file can be measured
  // at all: said once, status 66, and neither file is put in place.
  const bool reports = run_tool(kTool, {"--report=/dev/null", two[0]}).exit_status != 69;
  struct Case {
    const char* limit;
    std::string outputs;  // shell words
    const char* named;
  };
  const Case kCases[] = {
      {"5", "--timeline \"$3/t.tsv\"", "the --timeline file"},
      {"6", "--timeline \"$3/t.tsv\" --report \"$3/r.html\"", "the --timeline and --report files"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.named);
    if (!reports && c.outputs.find("--report") != std::string::npos) continue;
    const TempDir out;
    const ToolRun held = run_tool("/usr/bin/timeout",
                                  {"-s", "KILL", "60", "/bin/sh", "-c",
                                   std::string("exec 3>&- && ulimit -n ") + c.limit +
                                       " && exec \"$0\" -j2 " + c.outputs + " \"$1\" \"$2\" \"$1\"",
                                   kTool, two[0], two[1], out.path()});
    EXPECT_EQ(held.exit_status, 66);
    EXPECT_EQ(held.out, "");
    EXPECT_EQ(held.err, std::string("stereo-ratio: no file can be measured: with ") + c.named +
                            " open, this process can open no more files (ulimit -n is " + c.limit +
                            "); raise the limit\n");
    EXPECT_EQ(lines_of(run_tool("/bin/ls", {"-A", out.path()}).out), std::vector<std::string>{});
  }
}

TEST(Tables, EveryReferenceRecordingGivesItsLinesFiguresInARow) {
  const std::vector<testing_support::ReferenceRecording> vectors =
      testing_support::read_manifest(kVectors);
  std::vector<std::string> args = {"--format", "tsv"};
  for (const auto& vector : vectors) args.push_back(kVectors + "/" + vector.name + ".raw");
  const ToolRun tsv = run_tool(kTool, args);
  args[1] = "jsonl";
  const ToolRun jsonl = run_tool(kTool, args);
  EXPECT_EQ(tsv.exit_status, 0);
  EXPECT_EQ(jsonl.exit_status, 0);
  const std::vector<std::string> rows = table_lines(tsv.out);
  const std::vector<std::string> json_rows = table_lines(jsonl.out);
  ASSERT_EQ(rows.size(), vectors.size() + 1);
  ASSERT_EQ(json_rows.size(), vectors.size());
  EXPECT_EQ(rows[0],
            "file\tframes\tlead_ratio\tfollow_ratio\tlead_verified\tfollow_verified\tstatus\t"
            "error\tlead_defect\tfollow_defect\tsample_rate\tduration\tcontainer\tencoding\t"
            "converted\tlead_bits_per_value\tfollow_bits_per_value\tlead_peak_dbfs\t"
            "follow_peak_dbfs\tlead_rms_dbfs\tfollow_rms_dbfs\tlead_clipped\tfollow_clipped\t"
            "first_frame\tinput_frames\tlead_stream_bytes\tfollow_stream_bytes\taudio_md5\t"
            "file_size\tfile_mtime");
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const std::string name = vectors[i].name;
    SCOPED_TRACE(name);
    // Text rows: the lines' six decimals (a tie rounded up), without the blank.
    const std::vector<std::string> lines = lines_of(read_file(kVectors + "/" + name + ".out"));
    const std::string lead = lines[0].substr(std::string("Compression ratio  ").size());
    const std::string follow = lines[1].substr(std::string("Compression ratio  ").size());
    const std::string frames = std::to_string(vectors[i].frames);
    const Json analysis = Json::parse(read_file(kVectors + "/" + name + ".analysis.json"));
    const Json& lead_doc = analysis["lead"];
    const Json& follow_doc = analysis["follow"];
    // The levels as the library gives them: six decimals, empty for silence.
    const stereo_ratio::Measurement library =
        stereo_ratio::measure_file(kVectors + "/" + name + ".raw");
    ASSERT_TRUE(library.ok());
    const stereo_ratio::Result& figures = library.result();
    const auto level = [](double dbfs) {
      return std::isfinite(dbfs) ? app::output::decibels_text(dbfs) : std::string();
    };
    const std::string levels =
        "\t" + level(figures.lead().peak_dbfs()) + "\t" + level(figures.follow().peak_dbfs()) +
        "\t" + level(figures.lead().rms_dbfs()) + "\t" + level(figures.follow().rms_dbfs()) + "\t" +
        std::to_string(figures.lead().clipped()) + "\t" +
        std::to_string(figures.follow().clipped()) + "\t0\t" + frames + "\t" +
        lead_doc["stream_bytes"].dump() + "\t" + follow_doc["stream_bytes"].dump() + "\t" +
        figures.audio_md5() + "\t" + std::to_string(figures.input().file_size()) + "\t" +
        app::output::mtime_text(figures.input().file_mtime_ns());
    // A raw recording does not say its rate: no sample rate, no duration.
    EXPECT_EQ(rows[i + 1],
              kVectors + "/" + name + ".raw\t" + frames + "\t" + lead + "\t" + follow + "\t" +
                  lead_doc["verified"].dump() + "\t" + follow_doc["verified"].dump() + "\tok\t\t" +
                  lead_doc["defect"].dump() + "\t" + follow_doc["defect"].dump() +
                  "\t\t\traw\t16-bit PCM\tfalse\t" +
                  app::output::ratio_text(lead_doc["bits_per_value"].get<double>()) + "\t" +
                  app::output::ratio_text(follow_doc["bits_per_value"].get<double>()) + levels);
    // JSON rows: the exact doubles.
    const Json row = Json::parse(json_rows[i]);
    EXPECT_EQ(row["lead_ratio"].get<double>(), lead_doc["ratio"].get<double>());
    EXPECT_EQ(row["follow_ratio"].get<double>(), follow_doc["ratio"].get<double>());
    EXPECT_EQ(row["lead_bits_per_value"].get<double>(), lead_doc["bits_per_value"].get<double>());
    EXPECT_EQ(row["follow_bits_per_value"].get<double>(),
              follow_doc["bits_per_value"].get<double>());
    EXPECT_EQ(row["lead_defect"], lead_doc["defect"]);
    EXPECT_EQ(row["follow_defect"], follow_doc["defect"]);
    EXPECT_EQ(row["frames"], vectors[i].frames);
    EXPECT_EQ(row["status"], "ok");
    EXPECT_TRUE(row["error"].is_null());
    EXPECT_TRUE(row["sample_rate"].is_null());
    EXPECT_TRUE(row["duration"].is_null());
    for (const auto& [column, dbfs] :
         {std::pair<const char*, double>{"lead_peak_dbfs", figures.lead().peak_dbfs()},
          {"follow_peak_dbfs", figures.follow().peak_dbfs()},
          {"lead_rms_dbfs", figures.lead().rms_dbfs()},
          {"follow_rms_dbfs", figures.follow().rms_dbfs()}}) {
      if (std::isfinite(dbfs)) {
        EXPECT_EQ(row[column].get<double>(), dbfs) << column;
      } else {
        EXPECT_TRUE(row[column].is_null()) << column;
      }
    }
    EXPECT_EQ(row["lead_clipped"], figures.lead().clipped());
    EXPECT_EQ(row["first_frame"], 0);
    EXPECT_EQ(row["input_frames"], vectors[i].frames);
  }
}

TEST(Tables, NoHeaderLeavesOutTheHeaderRowAlone) {
  // Tables of several calls (one file each under xargs, say) join into one.
  const TempDir dir;
  const std::vector<std::string> files = {kVectors + "/n3000_pair.raw", dir.file("missing.raw")};
  for (const char* format : {"tsv", "csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const ToolRun with_header = run_tool(kTool, with({"-f", format}, files));
    std::string joined;
    for (const std::string& file : files) {
      joined += run_tool(kTool, {"--no-header", "-f", format, file}).out;
    }
    // Without the line that says what made the table, and the header row.
    const std::string table = testing_support::without_provenance(with_header.out);
    EXPECT_NE(table, with_header.out);
    const std::size_t header_end = std::string(format) == "jsonl" ? 0 : table.find('\n') + 1;
    EXPECT_EQ(joined, table.substr(header_end));
    const ToolRun without = run_tool(kTool, with({"-f", format, "--no-header"}, files));
    EXPECT_EQ(without.out, joined);
    EXPECT_EQ(without.err, with_header.err);
    EXPECT_EQ(without.exit_status, 1);
  }
}

TEST(Tables, FileNamesAreQuotedOrEscaped) {
  const TempDir dir;
  const std::string text = read_file(kVectors + "/n0100_sine_plus3.raw");
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  struct Case {
    std::string name;
    std::string tsv;  // the file column as TSV writes it, after the directory
    std::string csv;  // the whole CSV field, directory included
  };
  const std::string base = dir.path() + "/";
  const Case kCases[] = {
      {"tab\there.raw", "tab\\there.raw", base + "tab\there.raw"},
      {"comma,here.raw", "comma,here.raw", "\"" + base + "comma,here.raw\""},
      {"quote\"here.raw", "quote\"here.raw", "\"" + base + "quote\"\"here.raw\""},
      {"new\nline.raw", "new\\nline.raw", "\"" + base + "new\nline.raw\""},
      {"carriage\rreturn.raw", "carriage\\rreturn.raw", "\"" + base + "carriage\rreturn.raw\""},
      {"back\\slash.raw", "back\\\\slash.raw", base + "back\\slash.raw"},
  };
  const std::string measured_columns =
      "100,0.445000,0.440000,96,96,ok,,0,0,,,raw,16-bit PCM,false,";
  // The content key: the frames after the header, as the file holds them.
  common::Md5 md5;
  md5.update(bytes.data() + 64000, 400);
  std::string key;
  for (const uint8_t byte : md5.finish()) {
    static const char kDigits[] = "0123456789abcdef";
    key += kDigits[byte >> 4];
    key += kDigits[byte & 15];
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tsv);
    const std::string path = dir.file(c.name);
    write_file(path, bytes);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const std::string measured_csv =
        measured_columns +
        "7.191919,7.111111,-32.225511,-33.078310,-35.260934,-37.456696,0,0,0,100,89,88," + key +
        "," + std::to_string(static_cast<int64_t>(info.st_size)) + "," +
        app::output::mtime_text(static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                info.st_mtim.tv_nsec) +
        "\n";
    std::string measured = "," + measured_csv;
    for (char& ch : measured) ch = ch == ',' ? '\t' : ch;
    const ToolRun tsv = run_tool(kTool, {"-f", "tsv", path, "--", "-"});
    // "--" makes "-" a file (standard input, here empty) whose row follows.
    const std::vector<std::string> rows = table_lines(tsv.out);
    ASSERT_EQ(rows.size(), 3u) << tsv.out;
    EXPECT_EQ(rows[1] + "\n", base + c.tsv + measured);
    EXPECT_EQ(rows[2].rfind("-\t\t\t\t\t\terror\tempty file", 0), 0u) << rows[2];
    const ToolRun csv = run_tool(kTool, {"-f", "csv", path});
    EXPECT_EQ(testing_support::without_provenance(csv.out),
              "file,frames,lead_ratio,follow_ratio,lead_verified,follow_verified,status,error,"
              "lead_defect,follow_defect,sample_rate,duration,container,encoding,converted,"
              "lead_bits_per_value,follow_bits_per_value,lead_peak_dbfs,follow_peak_dbfs,"
              "lead_rms_dbfs,follow_rms_dbfs,lead_clipped,follow_clipped,first_frame,"
              "input_frames,lead_stream_bytes,follow_stream_bytes,audio_md5,file_size,"
              "file_mtime\n" +
                  c.csv + "," + measured_csv);
    const ToolRun jsonl = run_tool(kTool, {"-f", "jsonl", path});
    EXPECT_EQ(Json::parse(testing_support::without_provenance(jsonl.out))["file"], path);
  }
  // A name that is not UTF-8 cannot go into JSON as it is: its bytes become U+FFFD.
  const std::string latin1 = dir.file("caf\xe9.raw");
  write_file(latin1, bytes);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "jsonl", latin1}, {"--analyze", latin1, latin1}}) {
    const ToolRun run = run_tool(kTool, args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    for (const std::string& line : table_lines(run.out)) {
      const Json row = Json::parse(line);
      const Json file = row.contains("input") ? row["input"]["file"] : row["file"];
      EXPECT_EQ(file, dir.file("caf\xef\xbf\xbd.raw"));
    }
  }
}

}  // namespace
