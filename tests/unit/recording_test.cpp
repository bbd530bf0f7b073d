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
    const std::vector<uint8_t> bytes = testing_support::recording_bytes(frames, 0xFF, extra);
    testing_support::write_file(path, bytes);
    // From the file and from its bytes in memory, as the two raw readers do.
    measure::Recording from_file, from_bytes;
    const measure::Failure failures[2] = {
        measure::load_file(path, {}, from_file),
        measure::load_file_bytes(bytes.data(), bytes.size(), {}, from_bytes)};
    const measure::Recording* recordings[2] = {&from_file, &from_bytes};
    for (int r = 0; r < 2; ++r) {
      SCOPED_TRACE(r == 0 ? "file" : "bytes");
      ASSERT_FALSE(failures[r].failed()) << failures[r].message;
      EXPECT_EQ(recordings[r]->frames, 3);
      std::vector<int32_t> lead, follow;
      ASSERT_FALSE(measure::read_channels(*recordings[r], lead, follow).failed());
      EXPECT_EQ(lead, (std::vector<int32_t>{1, -32768, 0x1234}));
      EXPECT_EQ(follow, (std::vector<int32_t>{-1, 32767, -0x1234}));
    }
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
// is measured must be reported, never measured half old, half new.
TEST(MeasureRecording, FileChangedOrShrunkBetweenPassesIsReported) {
  const TempDir dir;
  const std::vector<Frame> frames = testing_support::noise_frames(70000, 3000, 4);
  struct Case {
    const char* name;
    bool shrink;
    const char* says;
  };
  const Case kCases[] = {{"rewritten", false, "changed"}, {"shrunk", true, "shrank"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    testing_support::write_file(path, testing_support::recording_bytes(frames));
    measure::Recording recording;
    ASSERT_FALSE(measure::load_file(path, {}, recording).failed());
    std::vector<Frame> other = frames;
    other[60000].lead = static_cast<int16_t>(other[60000].lead + 1);
    if (c.shrink) other.resize(65000);
    testing_support::write_file(path, testing_support::recording_bytes(other));
    const measure::MeasureReport report =
        measure::measure_recording(recording, measure::MeasureOptions{});
    EXPECT_EQ(report.failure.code, stereo_ratio::ErrorCode::kCannotRead);
    EXPECT_NE(report.failure.message.find(c.says), std::string::npos) << report.failure.message;
  }
}

}  // namespace
