// recording_test.cpp - loading frames into the two channels, and files that are not recordings.
#include "lib/measure/recording.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/measure/measure.h"
#include "tests/testing/recording_file.h"

namespace {

using testing_support::Frame;
using testing_support::TempDir;

TEST(LoadRecording, SplitsFramesSignExtendsAndIgnoresTrailingBytes) {
  const TempDir dir;
  const std::vector<Frame> frames = {{1, -1}, {-32768, 32767}, {0x1234, -0x1234}};
  for (int extra = 0; extra <= 3; ++extra) {
    SCOPED_TRACE(extra);
    const std::string path = dir.file("r" + std::to_string(extra));
    testing_support::write_file(path, testing_support::recording_bytes(frames, 0xFF, extra));
    measure::Recording recording;
    const measure::Failure failure = measure::load_file(path, {}, recording);
    ASSERT_FALSE(failure.failed()) << failure.message;
    EXPECT_EQ(recording.frames, 3);
    std::vector<int32_t> lead, follow;
    ASSERT_FALSE(measure::read_channels(recording, lead, follow).failed());
    EXPECT_EQ(lead, (std::vector<int32_t>{1, -32768, 0x1234}));
    EXPECT_EQ(follow, (std::vector<int32_t>{-1, 32767, -0x1234}));
  }
}

TEST(LoadRecording, ShrunkFileAndReadErrorAreReported) {
  const TempDir dir;
  const std::string path = dir.file("ten_frames");
  testing_support::write_file(path, testing_support::recording_bytes(std::vector<Frame>(10)));
  struct Case {
    int open_flags;
    int64_t size;  // the size taken before reading
    const char* says;
  };
  const Case kCases[] = {
      {O_RDONLY, 64000 + 50 * 4, "shrank"},       // as if it had been 40 frames longer
      {O_WRONLY, 64000 + 10 * 4, "cannot read"},  // every read fails, even for root
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.says);
    const int fd = open(path.c_str(), c.open_flags);
    ASSERT_GE(fd, 0);
    measure::Recording recording;
    const measure::Failure failure = measure::load_raw_fd(fd, c.size, recording);
    close(fd);
    EXPECT_EQ(failure.code, stereo_ratio::ErrorCode::kCannotRead);
    EXPECT_NE(failure.message.find(c.says), std::string::npos) << failure.message;
  }
}

TEST(LoadRecording, RejectsWhatIsNotARegularFile) {
  const TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* says;
  };
  const Case kCases[] = {
      {dir.path(), "directory"},
      {fifo, "not a regular file"},  // must not block on open
      {"/dev/zero", "not a regular file"},
      {dir.file("missing"), "No such file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    measure::Recording recording;
    const measure::Failure failure = measure::load_file(c.path, {}, recording);
    EXPECT_EQ(failure.code, stereo_ratio::ErrorCode::kCannotRead);
    EXPECT_NE(failure.message.find(c.says), std::string::npos) << failure.message;
  }
}

// Every pass reads the file again, so a file rewritten or cut short while it
// is measured must be reported, never measured half old, half new. The file
// changes once the training pass is done (progress passes 1/5).
TEST(MeasureRecording, FileChangedOrShrunkBetweenPassesIsReported) {
  const TempDir dir;
  const std::vector<Frame> frames = testing_support::noise_frames(70000, 3000, 4);
  struct Case {
    const char* name;
    bool shrink;
    const char* says;
  };
  const Case kCases[] = {{"rewritten", false, "changed"}, {"shrunk", true, "shrank"}};
  // One thread, and stretches on threads of their own: the change falls in
  // the second of two.
  for (const int threads : {1, 2}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
      const std::string path = dir.file(c.name);
      testing_support::write_file(path, testing_support::recording_bytes(frames));
      measure::Recording recording;
      ASSERT_FALSE(measure::load_file(path, {}, recording).failed());
      bool changed = false;
      measure::MeasureOptions options;
      options.threads = threads;
      options.min_thread_frames = 30000;
      // In place: another thread may be reading, and a file rewritten whole
      // is empty for a moment.
      options.progress = [&](double share) {
        if (share <= 0.2 || changed) return;
        changed = true;
        if (c.shrink) {
          ASSERT_EQ(truncate(path.c_str(), 64000 + 65000 * 4), 0);
          return;
        }
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const auto lead = static_cast<uint16_t>(frames[60000].lead + 1);
        const uint8_t bytes[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(lead >> 8)};
        EXPECT_EQ(pwrite(fd, bytes, 2, 64000 + 60000 * 4 + 2), 2);
        close(fd);
      };
      const measure::MeasureReport report = measure::measure_recording(recording, options);
      EXPECT_TRUE(changed);
      EXPECT_EQ(report.failure.code, stereo_ratio::ErrorCode::kCannotRead);
      EXPECT_NE(report.failure.message.find(c.says), std::string::npos)
          << report.failure.message;
    }
  }
}

// Stretches fingerprinted on their own combine into the whole recording's
// fingerprint, wherever the split falls between 8-frame groups and however
// long the last piece is.
TEST(Fingerprint, PiecesCombineIntoTheWhole) {
  std::vector<uint8_t> bytes(4 * 1000 + 3);
  uint32_t state = 99;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  const std::size_t kSizes[] = {0, 1, 8, 31, 32, 33, 64 + 8 + 5, 4000, bytes.size()};
  for (const std::size_t size : kSizes) {
    const uint64_t whole = measure::fingerprint_frames(0, bytes.data(), size);
    for (std::size_t split = 0; split <= size; split += 32) {
      SCOPED_TRACE(testing::Message() << "size " << size << " split " << split);
      const uint64_t first = measure::fingerprint_frames(0, bytes.data(), split);
      const uint64_t second = measure::fingerprint_frames(0, bytes.data() + split, size - split);
      ASSERT_EQ(measure::combine_fingerprints(first, second, size - split), whole);
    }
  }
}

}  // namespace
