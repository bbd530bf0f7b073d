// recording_test.cpp - loading frames into the two channels, and files that are not recordings.
#include "lib/input/recording.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "lib/input/fingerprint.h"
#include "lib/input/load.h"
#include "lib/input/raw_layout.h"
#include "lib/measure/measure.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"

namespace {

using testing_support::Frame;
using testing_support::TempDir;

// Standard input may come non-blocking from whoever started the tool, and
// its writer slower than the reader: the reader waits for the rest.
TEST(LoadRecording, NonBlockingStandardInputIsReadToItsEnd) {
  const std::vector<Frame> frames = testing_support::noise_frames(1000, 3000, 8);
  const std::vector<uint8_t> bytes = testing_support::recording_bytes(frames);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  const int saved_stdin = dup(STDIN_FILENO);
  ASSERT_GE(dup2(ends[0], STDIN_FILENO), 0);
  close(ends[0]);
  std::thread writer([&] {
    const std::size_t half = bytes.size() / 2;
    // Whole writes: the pipe's writing end stays blocking.
    EXPECT_EQ(write(ends[1], bytes.data(), half), static_cast<ssize_t>(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(ends[1], bytes.data() + half, bytes.size() - half),
              static_cast<ssize_t>(bytes.size() - half));
    close(ends[1]);
  });
  input::Recording recording;
  const common::Failure failure = input::load_file("-", {}, recording);
  writer.join();
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  ASSERT_FALSE(failure.failed()) << failure.message;
  EXPECT_EQ(recording.frames, 1000);
}

TEST(HeldBytes, GiveBackWhatWasAppendedAcrossPieces) {
  // Standard input is appended in whatever pieces read() returns and read
  // back in blocks of frames that straddle the 1 MiB pieces it is held in.
  constexpr std::size_t kPiece = input::HeldBytes::kPieceBytes;
  std::vector<uint8_t> want(2 * kPiece + 3);
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i * 7 + i / 251);
  input::HeldBytes held;
  for (std::size_t at = 0, step = 1; at < want.size(); at += step, step = step * 3 + 1) {
    ASSERT_TRUE(held.append(want.data() + at, std::min(step, want.size() - at)));
  }
  ASSERT_EQ(held.size(), want.size());
  struct Range {
    std::size_t offset, count;
  };
  const Range kRanges[] = {
      {0, want.size()}, {kPiece - 1, 2}, {kPiece - 4, 4}, {kPiece, kPiece}, {2 * kPiece, 3}, {5, 0},
  };
  for (const Range& r : kRanges) {
    SCOPED_TRACE(testing::Message() << r.offset << "+" << r.count);
    std::vector<uint8_t> got(r.count);
    held.copy(r.offset, got.data(), r.count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + static_cast<long>(r.offset)));
  }
  input::HeldBytes moved = std::move(held);
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(moved.size(), want.size());
}

TEST(LoadRecording, SplitsFramesSignExtendsAndIgnoresTrailingBytes) {
  const TempDir dir;
  const std::vector<Frame> frames = {{1, -1}, {-32768, 32767}, {0x1234, -0x1234}};
  for (int extra = 0; extra <= 3; ++extra) {
    SCOPED_TRACE(extra);
    const std::string path = dir.file("r" + std::to_string(extra));
    const std::vector<uint8_t> bytes = testing_support::recording_bytes(frames, 0xFF, extra);
    testing_support::write_file(path, bytes);
    // From the file and from its bytes in memory, as the two raw readers do.
    input::Recording from_file, from_bytes;
    const common::Failure failures[2] = {
        input::load_file(path, {}, from_file),
        input::load_file_bytes(bytes.data(), bytes.size(), {}, from_bytes)};
    const input::Recording* recordings[2] = {&from_file, &from_bytes};
    for (int r = 0; r < 2; ++r) {
      SCOPED_TRACE(r == 0 ? "file" : "bytes");
      ASSERT_FALSE(failures[r].failed()) << failures[r].message;
      EXPECT_EQ(recordings[r]->frames, 3);
      std::vector<int32_t> lead, follow;
      ASSERT_FALSE(input::read_channels(*recordings[r], lead, follow).failed());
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
    input::Recording recording;
    const common::Failure failure = input::load_raw_fd(fd, c.size, 64000, recording);
    close(fd);
    EXPECT_EQ(failure.code, common::ErrorCode::kCannotRead);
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
    input::Recording recording;
    const common::Failure failure = input::load_file(c.path, {}, recording);
    EXPECT_EQ(failure.code, common::ErrorCode::kCannotRead);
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
      input::Recording recording;
      ASSERT_FALSE(input::load_file(path, {}, recording).failed());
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
      EXPECT_EQ(report.failure.code, common::ErrorCode::kCannotRead);
      EXPECT_NE(report.failure.message.find(c.says), std::string::npos) << report.failure.message;
    }
  }
}

// A change can also push values after prediction beyond what the coder takes,
// where the predictor leans hard on the history: it is still reported as the
// change, whether counting or coding meets those values first, never as a
// value out of range (nor does the coder stop the program).
TEST(MeasureRecording, ValuesAChangeSendsOutOfRangeAreReportedAsTheChange) {
  // The lead channel is 300 times the follow channel's last step, so its
  // coefficients are near +-300: a step of 60000 predicts 18 million.
  std::vector<Frame> frames(70000);
  uint32_t state = 5;
  int32_t follow = 0;
  for (std::size_t i = 2; i < frames.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const int32_t step = static_cast<int32_t>(state >> 24) % 201 - 100;
    follow = follow + step > 20000 || follow + step < -20000 ? follow - step : follow + step;
    frames[i].follow = static_cast<int16_t>(follow);
    frames[i].lead = static_cast<int16_t>(300 * (frames[i - 1].follow - frames[i - 2].follow) +
                                          static_cast<int32_t>(state >> 8 & 7) - 3);
  }
  struct Case {
    double after;  // share of the work done when the file changes
    int threads;
  };
  // After training, counting reads the changed frames; after counting, coding
  // does, on one thread or on one per channel.
  const Case kCases[] = {{0.2, 1}, {0.4, 1}, {0.4, 2}};
  const TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "after " << c.after << ", threads " << c.threads);
    const std::string path = dir.file("leaning");
    testing_support::write_file(path, testing_support::recording_bytes(frames));
    input::Recording recording;
    ASSERT_FALSE(input::load_file(path, {}, recording).failed());
    measure::MeasureOptions options;
    options.threads = c.threads;
    options.min_thread_frames = 30000;
    bool changed = false;
    // The frames from 67000 on are read in each pass's second block.
    options.progress = [&](double share) {
      if (share <= c.after || changed) return;
      changed = true;
      std::vector<uint8_t> steps;
      for (int k = 0; k < 200; ++k) {
        const auto value = static_cast<uint16_t>(k % 2 == 0 ? 30000 : -30000);
        steps.insert(steps.end(),
                     {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0, 0});
      }
      const int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(pwrite(fd, steps.data(), steps.size(), 64000 + 67000 * 4),
                static_cast<ssize_t>(steps.size()));
      close(fd);
    };
    const measure::MeasureReport report = measure::measure_recording(recording, options);
    EXPECT_TRUE(changed);
    EXPECT_EQ(report.out_of_range.channel, nullptr);
    EXPECT_EQ(report.failure.code, common::ErrorCode::kCannotRead);
    EXPECT_EQ(report.failure.message, "the file changed while it was being measured");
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
    const uint64_t whole = input::fingerprint_frames(0, bytes.data(), size);
    for (std::size_t split = 0; split <= size; split += 32) {
      SCOPED_TRACE(testing::Message() << "size " << size << " split " << split);
      const uint64_t first = input::fingerprint_frames(0, bytes.data(), split);
      const uint64_t second = input::fingerprint_frames(0, bytes.data() + split, size - split);
      ASSERT_EQ(input::combine_fingerprints(first, second, size - split), whole);
    }
  }
}

// The same through the public API, the file cut short while the passes run
// (from the progress callback, which runs between blocks): the error names
// the file and says what happened.
TEST(MeasureFile, FileCutShortDuringARunIsReported) {
  const TempDir dir;
  const std::string path = dir.file("cut.raw");
  testing_support::write_file(
      path, testing_support::recording_bytes(testing_support::noise_frames(70000, 3000, 5)));
  bool cut = false;
  stereo_ratio::Options options;
  options.set_progress([&](double share) {
    // Past the first pass: the next block to be read is no longer there.
    if (!cut && share >= 0.2) cut = truncate(path.c_str(), 64000 + 4 * 60000) == 0;
  });
  const stereo_ratio::Measurement m = stereo_ratio::measure_file(path, options);
  ASSERT_TRUE(cut);
  EXPECT_EQ(m.error().code(), stereo_ratio::ErrorCode::kCannotRead);
  EXPECT_EQ(m.error().message(), path + ": the file shrank while it was being measured");
}

// A file that grows while it is measured is measured as it was when opened:
// the passes read only the frames counted then, so the figures are those of
// the file as opened, and nothing is reported.
TEST(MeasureRecording, FileGrownBetweenPassesIsMeasuredAsOpened) {
  const TempDir dir;
  const std::string path = dir.file("growing.raw");
  const std::vector<Frame> frames = testing_support::noise_frames(70000, 3000, 6);
  testing_support::write_file(path, testing_support::recording_bytes(frames));
  const stereo_ratio::Measurement as_opened = stereo_ratio::measure_file(path);
  ASSERT_TRUE(as_opened.ok()) << as_opened.error().message();

  input::Recording recording;
  ASSERT_FALSE(input::load_file(path, {}, recording).failed());
  // 5000 loud frames more, appended.
  const std::vector<uint8_t> more =
      testing_support::recording_bytes(testing_support::noise_frames(5000, 20000, 7));
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(more.data()) + 64000,
             static_cast<std::streamsize>(more.size() - 64000));
  const measure::MeasureReport report =
      measure::measure_recording(recording, measure::MeasureOptions{});
  ASSERT_FALSE(report.failure.failed()) << report.failure.message;
  EXPECT_EQ(report.out_of_range.channel, nullptr);
  EXPECT_EQ(report.frames, 70000);
  const stereo_ratio::ChannelResult* want[2] = {&as_opened.result().lead(),
                                                &as_opened.result().follow()};
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const measure::ChannelReport& got = report.channels[c];
    EXPECT_EQ(got.stream_bytes, want[c]->stream_bytes());
    EXPECT_EQ(got.verification.count, want[c]->verified());
    EXPECT_EQ(got.verification.mismatch_index, 0);
    ASSERT_EQ(static_cast<std::size_t>(got.coefficient_count), want[c]->coefficients().size());
    EXPECT_EQ(std::memcmp(got.coefficients, want[c]->coefficients().data(),
                          want[c]->coefficients().size() * sizeof(double)),
              0);
  }
}

}  // namespace
