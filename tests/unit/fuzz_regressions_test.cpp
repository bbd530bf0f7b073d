// fuzz_regressions_test.cpp - every kept fuzz finding and seed, through the fuzzers' own entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/pipeline.h"
#include "lib/common/frame.h"
#include "tests/testing/recording_file.h"

namespace {

namespace fs = std::filesystem;

// A file named *.raw is a whole recording; any other holds only what follows
// the header, as the frames fuzzer sees its inputs.
std::vector<uint8_t> recording_from_file(const fs::path& path) {
  const std::string text = testing_support::read_file(path.string());
  std::vector<uint8_t> bytes;
  if (path.extension() != ".raw") bytes.assign(static_cast<std::size_t>(common::kHeaderSkip), 0);
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

void run_every_file_in(const std::string& directory, std::size_t at_least) {
  std::size_t seen = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<uint8_t> bytes = recording_from_file(entry.path());
    const fuzz::PipelineRun run = fuzz::run_pipeline(bytes.data(), bytes.size());
    EXPECT_EQ(run.violation, "");
    ++seen;
  }
  EXPECT_GE(seen, at_least) << directory;
}

TEST(FuzzRegressions, KeptFindingsKeepEveryInvariant) { run_every_file_in(REGRESSIONS_DIR, 1); }

TEST(FuzzRegressions, SeedCorpusKeepsEveryInvariant) { run_every_file_in(CORPUS_DIR, 20); }

}  // namespace
