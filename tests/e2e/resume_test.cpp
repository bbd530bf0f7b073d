// resume_test.cpp - --resume: which rows count as done, a table cut short or made otherwise, the
// table put back in argument order, and --summary beside it; the content key the rows are matched
// by, a FLAC file's own signature where that covers the frames measured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/common/md5.h"
#include "lib/input/load.h"
#include "tests/testing/audio_file.h"
#include "tests/testing/recording_file.h"
#include "tests/testing/run_tool.h"

namespace {

using testing_support::lines_of;
using testing_support::read_file;
using testing_support::recording_bytes;
using testing_support::run_tool;
using testing_support::split;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::write_file;

const std::string kTool = STEREO_RATIO_BIN;

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Three recordings (one named so that CSV quotes it over two lines), a missing file, and the
// table one uninterrupted run makes of them in each format.
struct Corpus {
  TempDir dir;
  std::vector<std::string> files;
  Corpus() {
    for (int k = 0; k < 3; ++k) {
      const std::string path =
          dir.file(k == 1 ? "two\nlines, \"quoted\".raw" : "f" + std::to_string(k) + ".raw");
      write_file(path, recording_bytes(testing_support::noise_frames(3000 + 100 * k, 3000,
                                                                     static_cast<uint32_t>(k))));
      files.push_back(path);
    }
    files.insert(files.begin() + 2, dir.file("missing.raw"));
  }
  std::string table(const char* format) const {
    return run_tool(kTool, with({"-f", format}, files)).out;
  }
};

ToolRun resume(const std::string& table, const std::vector<std::string>& files,
               std::vector<std::string> options = {}) {
  options.push_back("--resume=" + table);
  return run_tool(kTool, with(options, files));
}

TEST(Resume, ATableCutShortAnywhereIsCompletedToTheTableOfOneRun) {
  const Corpus corpus;
  for (const char* format : {"tsv", "csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const std::string whole = corpus.table(format);
    const std::string table = corpus.dir.file(std::string("t.") + format);
    // A fresh table, and a table stopped at every byte: its first lines whole (or nothing),
    // then any number of whole rows and a part of the next.
    const std::size_t first_lines =
        whole.find('\n', std::string(format) == "jsonl" ? 0 : whole.find('\n') + 1) + 1;
    for (std::size_t cut = first_lines; cut <= whole.size(); cut += 97) {
      write_file(table, std::vector<uint8_t>(whole.begin(),
                                             whole.begin() + static_cast<std::ptrdiff_t>(cut)));
      const ToolRun run = resume(table, corpus.files, {"-f", format});
      EXPECT_EQ(run.exit_status, 1) << cut;  // the missing file's row
      EXPECT_EQ(run.out, "");                // the rows go into the table
      EXPECT_EQ(read_file(table), whole) << cut;
    }
    unlink(table.c_str());
    EXPECT_EQ(resume(table, corpus.files, {"-f", format}).exit_status, 1);
    EXPECT_EQ(read_file(table), whole);
  }
}

TEST(Resume, OnlyFilesThatChangedOrFailedAreMeasuredAgainInTheirPlaces) {
  const Corpus corpus;
  const std::string table = corpus.dir.file("t.tsv");
  ASSERT_EQ(resume(table, corpus.files).exit_status, 1);
  const std::string before = read_file(table);
  // The missing file appears; the last one changes (the same size and mtime, other audio).
  write_file(corpus.files[2], recording_bytes(testing_support::noise_frames(2000, 3000, 9)));
  struct stat last {};
  ASSERT_EQ(stat(corpus.files[3].c_str(), &last), 0);
  std::vector<uint8_t> other = recording_bytes(testing_support::noise_frames(3200, 3000, 99));
  write_file(corpus.files[3], other);
  const timespec times[2] = {last.st_atim, last.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, corpus.files[3].c_str(), times, 0), 0);
  // Without --resume-check the last row looks done; with it, its key tells.
  EXPECT_EQ(resume(table, corpus.files).exit_status, 0);
  const std::vector<std::string> unchecked = lines_of(read_file(table));
  EXPECT_EQ(unchecked[5], lines_of(before)[5]);
  EXPECT_EQ(resume(table, corpus.files, {"--resume-check"}).exit_status, 0);
  EXPECT_EQ(read_file(table), corpus.table("tsv"));
  // A table resumed with fewer files keeps the others' rows, first.
  EXPECT_EQ(resume(table, {corpus.files[3]}).exit_status, 0);
  const std::vector<std::string> rows = lines_of(read_file(table));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(split(rows[5], '\t')[0], corpus.files[3]);
}

TEST(Resume, ATableMadeOtherwiseIsRefusedUnlessAskedToStartAgain) {
  const Corpus corpus;
  const std::string table = corpus.dir.file("t.tsv");
  ASSERT_EQ(resume(table, corpus.files).exit_status, 1);
  const std::string plain = read_file(table);
  const ToolRun explained = resume(table, corpus.files, {"--explain"});
  EXPECT_EQ(explained.exit_status, 64);
  EXPECT_NE(explained.err.find("measured with the defaults, but this run is stereo-ratio"),
            std::string::npos)
      << explained.err;
  EXPECT_NE(explained.err.find("measured with --explain: its rows are not taken as done"),
            std::string::npos)
      << explained.err;
  EXPECT_EQ(read_file(table), plain);
  const ToolRun restarted = resume(table, corpus.files, {"--explain", "--resume-mismatch=restart"});
  EXPECT_EQ(restarted.exit_status, 1);
  EXPECT_EQ(read_file(table + "~"), plain);
  EXPECT_EQ(read_file(table), run_tool(kTool, with({"-f", "tsv", "--explain"}, corpus.files)).out);

  // Not a table of this tool, a row that is not one, and a table that is an input or where
  // standard output goes.
  write_file(table, std::vector<uint8_t>{'x', '\n'});
  EXPECT_EQ(resume(table, corpus.files).exit_status, 65);
  std::string broken = plain;
  broken.insert(broken.find('\n', broken.find('\n') + 1) + 1, "a\tb\n");
  write_file(table, std::vector<uint8_t>(broken.begin(), broken.end()));
  const ToolRun bad_row = resume(table, corpus.files);
  EXPECT_EQ(bad_row.exit_status, 65);
  EXPECT_NE(bad_row.err.find("line 3 is not a row of this table"), std::string::npos)
      << bad_row.err;
  EXPECT_EQ(read_file(table), broken);
  EXPECT_EQ(resume(corpus.files[0], corpus.files).exit_status, 64);
  const ToolRun redirected = run_tool(
      "/bin/sh",
      {"-c", "exec \"$0\" --resume=\"$1\" \"$2\" >> \"$1\"", kTool, table, corpus.files[0]});
  EXPECT_EQ(redirected.exit_status, 64);
  // Options that cannot go with a table.
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--resume=t.txt"},
                                                  {"--resume=t.tsv", "--analyze"},
                                                  {"--resume=t.tsv", "--no-header"},
                                                  {"--resume-check"},
                                                  {"--resume=t.tsv", "--timeline=x.tsv"},
                                                  {"--summary", "--analyze"},
                                                  {"--group-by=genre"}}) {
    EXPECT_EQ(run_tool(kTool, with(options, {corpus.files[0]})).exit_status, 64) << options[0];
  }
}

TEST(Summary, TotalsOfTheTableWholeOrByFolderOrColumn) {
  const Corpus corpus;
  const std::string table = corpus.dir.file("t.tsv");
  const ToolRun summary = resume(table, corpus.files, {"--summary"});
  EXPECT_EQ(summary.exit_status, 1);
  const std::vector<std::string> lines = lines_of(testing_support::without_provenance(summary.out));
  ASSERT_EQ(lines.size(), 2u) << summary.out;
  const std::vector<std::string> names = split(lines[0], '\t');
  const std::vector<std::string> cells = split(lines[1], '\t');
  ASSERT_EQ(names.size(), cells.size());
  const std::vector<std::string> head(cells.begin(), cells.begin() + 10);
  // 3000 + 3100 + 3200 frames; the coded bytes are the rows' own, summed.
  int64_t lead = 0, follow = 0;
  const std::vector<std::string> rows =
      lines_of(testing_support::without_provenance(read_file(table)));
  const std::vector<std::string> columns = split(rows[0], '\t');
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string> row = split(rows[r], '\t');
    if (row[6] != "ok") continue;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] == "lead_stream_bytes") lead += std::stoll(row[c]);
      if (columns[c] == "follow_stream_bytes") follow += std::stoll(row[c]);
    }
  }
  EXPECT_EQ(head,
            (std::vector<std::string>{"4", "3", "0", "0", "1", "9300", "", std::to_string(lead),
                                      std::to_string(follow), cells[9]}));
  EXPECT_EQ(names[9], "lead_ratio_by_bytes");
  // Without a table: the summary alone on standard output, by folder or a column.
  const ToolRun by_status = run_tool(kTool, with({"--group-by=status", "-f", "csv"}, corpus.files));
  const std::vector<std::string> groups =
      lines_of(testing_support::without_provenance(by_status.out));
  ASSERT_EQ(groups.size(), 3u) << by_status.out;
  EXPECT_EQ(groups[1].substr(0, 10), "error,1,0,");
  EXPECT_EQ(groups[2].substr(0, 7), "ok,3,3,");
  const ToolRun by_folder = run_tool(kTool, with({"--group-by=folder"}, corpus.files));
  EXPECT_EQ(split(lines_of(testing_support::without_provenance(by_folder.out))[1], '\t')[0],
            corpus.dir.path());
}

// The hex digits of a digest, as the tables write the key.
std::string hex(const common::Md5Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The key of 16-bit samples, interleaved in the file's channel order.
std::string key_of(const std::vector<int32_t>& samples) {
  std::vector<uint8_t> bytes;
  for (const int32_t sample : samples) {
    bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
    bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
  }
  common::Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return hex(md5.finish());
}

// The audio_md5 cell of the tool's row for one file.
std::string key_column(const std::string& path, std::vector<std::string> options) {
  options.insert(options.begin(), {"-f", "tsv"});
  options.push_back(path);
  const ToolRun run = run_tool(kTool, options);
  const std::vector<std::string> lines = lines_of(testing_support::without_provenance(run.out));
  if (lines.size() != 2) return "no row: " + run.err;
  const std::vector<std::string> names = split(lines[0], '\t');
  const std::vector<std::string> cells = split(lines[1], '\t');
  for (std::size_t k = 0; k < names.size() && k < cells.size(); ++k) {
    if (names[k] == "audio_md5") return cells[k];
  }
  return "no audio_md5 column";
}

TEST(ContentKey, AFlacFilesSignatureIsTheKeyOfItsFramesMeasuredWholeAndNoOtherTimes) {
  // A FLAC file's signature takes each 16-bit stereo frame as the key does: the loader then
  // keeps it as the key, and nothing is hashed again. Every other way to read the file (an
  // excerpt, samples converted, two of three channels, no signature) hashes what was measured.
  const TempDir dir;
  const std::vector<int32_t> samples = [] {
    const std::vector<int16_t> interleaved =
        testing_support::interleaved(testing_support::music_like_frames(5000));
    return std::vector<int32_t>(interleaved.begin(), interleaved.end());
  }();
  std::vector<int32_t> deep, three, picked;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    deep.push_back(samples[k] * 256);
    three.push_back(samples[k]);
    if (k % 2 == 1) three.push_back(-samples[k]);  // a third channel, after the second
  }
  for (std::size_t k = 0; k < three.size(); k += 3)
    picked.insert(picked.end(), {three[k], three[k + 2]});
  const std::string plain = dir.file("plain.flac");
  const std::string deep_path = dir.file("deep.flac");
  const std::string three_path = dir.file("three.flac");
  const std::string unsigned_path = dir.file("unsigned.flac");
  const std::string twin = dir.file("twin.wav");
  ASSERT_TRUE(testing_support::write_audio_file(plain, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                                                samples, nullptr));
  ASSERT_TRUE(testing_support::write_audio_file(deep_path, {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
                                                deep, nullptr));
  ASSERT_TRUE(testing_support::write_audio_file(three_path, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 3},
                                                three, nullptr));
  ASSERT_TRUE(testing_support::write_audio_file(twin, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                                                samples, nullptr));
  // "fLaC", the block header, then the stream information, whose bytes 18 to 33 are the
  // signature (all zero: none).
  std::string bytes = read_file(plain);
  const std::string signature = hex([&] {
    common::Md5Digest digest{};
    for (std::size_t k = 0; k < digest.size(); ++k) {
      digest[k] = static_cast<uint8_t>(bytes[8 + 18 + k]);
    }
    return digest;
  }());
  std::fill(bytes.begin() + 8 + 18, bytes.begin() + 8 + 34, '\0');
  write_file(unsigned_path, std::vector<uint8_t>(bytes.begin(), bytes.end()));

  const std::string whole = key_of(samples);
  EXPECT_EQ(signature, whole);  // the two definitions agree
  struct Case {
    std::string path;
    std::vector<std::string> options;
    std::string key;
  };
  const Case kCases[] = {
      {plain, {}, whole},
      {plain, {"--swap"}, whole},
      {plain, {"--channels=2,1"}, whole},
      {twin, {}, whole},
      {unsigned_path, {}, whole},
      {plain, {"--skip=100"}, key_of(std::vector<int32_t>(samples.begin() + 200, samples.end()))},
      {plain, {"--until=4999"}, key_of(std::vector<int32_t>(samples.begin(), samples.end() - 2))},
      {deep_path, {"--convert"}, whole},
      {three_path, {"--channels=1,3"}, key_of(picked)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path + (c.options.empty() ? "" : " " + c.options[0]));
    EXPECT_EQ(key_column(c.path, c.options), c.key);
  }

  // The loader keeps the signature as the key only where it is the key.
  for (const std::string& path : {plain, deep_path, three_path, unsigned_path}) {
    SCOPED_TRACE(path);
    input::InputOptions options;
    options.convert_to_16_bit = path == deep_path;
    if (path == three_path) {
      options.follow_channel = 0;
      options.lead_channel = 1;
    }
    input::Recording recording;
    ASSERT_FALSE(input::load_file(path, options, recording).failed());
    EXPECT_EQ(recording.frames_md5_known, path == plain);
    if (path == plain) {
      EXPECT_EQ(hex(recording.frames_md5), signature);
    }
  }
}

}  // namespace
