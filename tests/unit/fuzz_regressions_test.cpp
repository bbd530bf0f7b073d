// fuzz_regressions_test.cpp - every kept fuzz finding and seed, through the fuzzers' own entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/pipeline.h"
#include "lib/common/frame.h"
#include "stereo_ratio/stereo_ratio.h"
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

// The audio-file fuzzer's seeds: each keeps every invariant, writes nothing
// to stderr, and is what its name says, so that the fuzzer starts from files
// that really decode: those named refused_* are refused, the others measured. The
// 16-bit ones hold the same samples in different containers and must give
// the same figures.
TEST(FuzzRegressions, AudioSeedsKeepEveryInvariantAndDecode) {
  std::size_t seen = 0;
  std::string first_16_bit;
  stereo_ratio::Measurement want;
  for (const fs::directory_entry& entry : fs::directory_iterator(CORPUS_AUDIO_DIR)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string text = testing_support::read_file(entry.path().string());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The library writes nothing to any standard stream, whatever its
    // decoders would say about the file.
    testing::internal::CaptureStderr();
    const fuzz::AudioFileRun run = fuzz::run_audio_file(bytes, text.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(run.violation, "");
    const bool refused = name.rfind("refused_", 0) == 0;
    EXPECT_EQ(run.measured, !refused);
    ++seen;
    if (name.find("16") == name.npos || refused) continue;
    const stereo_ratio::Measurement m = stereo_ratio::measure_file_bytes(bytes, text.size(), "");
    ASSERT_TRUE(m.ok()) << m.error().message();
    if (first_16_bit.empty()) {
      first_16_bit = name;
      want = m;
      continue;
    }
    EXPECT_EQ(m.result().lead().stream_bytes(), want.result().lead().stream_bytes())
        << first_16_bit;
    EXPECT_EQ(m.result().follow().stream_bytes(), want.result().follow().stream_bytes())
        << first_16_bit;
    EXPECT_EQ(m.result().lead().coefficients(), want.result().lead().coefficients())
        << first_16_bit;
  }
  EXPECT_GE(seen, 12u);
}

// The chunk-walk fuzzer's seeds, and the audio seeds it also starts from:
// each keeps every invariant, and each layout seed is what its name says
// (damaged_*: a header that cannot be right; flac_*: a FLAC stream
// information block; any other: a data chunk found), so that the fuzzer
// starts from every way through the walks.
TEST(FuzzRegressions, LayoutSeedsKeepEveryInvariantAndAreWhatTheirNamesSay) {
  std::size_t seen = 0;
  for (const char* directory : {CORPUS_LAYOUT_DIR, CORPUS_AUDIO_DIR}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(name);
      const std::string text = testing_support::read_file(entry.path().string());
      const fuzz::AudioLayoutRun run =
          fuzz::run_audio_layout(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      EXPECT_EQ(run.violation, "");
      if (directory != std::string(CORPUS_LAYOUT_DIR)) continue;
      const bool damaged = name.rfind("damaged_", 0) == 0;
      const bool flac = name.rfind("flac_", 0) == 0;
      EXPECT_EQ(run.damaged, damaged);
      EXPECT_EQ(run.flac, flac);
      EXPECT_EQ(run.data_found, !damaged && !flac);
      ++seen;
    }
  }
  EXPECT_GE(seen, 18u);
}

}  // namespace
