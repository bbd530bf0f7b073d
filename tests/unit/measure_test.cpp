// measure_test.cpp - the passes through the public API: which value is out of range, and memory
// running out.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/coding/model.h"
#include "reference/reference.h"
#include "stereo_ratio/stereo_ratio.h"
#include "tests/testing/recording_file.h"

namespace {

using testing_support::Frame;
using testing_support::TempDir;

// The first index from 1 on whose value the model cannot take; -1 for none.
int32_t first_out_of_range(const std::vector<int32_t>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (!coding::fits_model(values[i])) return static_cast<int32_t>(i);
  }
  return -1;
}

// Short recordings leave the least-squares systems singular, solved from
// rounding noise, and the coefficients can be so large that values after
// prediction pass the coder's 2^23 - 1. Both channels here have such values;
// the first in index order (lead before follow at one index) is reported,
// whichever channel it is in.
TEST(OutOfRange, TheFirstValueInIndexOrderIsReported) {
  struct Case {
    int n;
    int amplitude;
    uint32_t seed;
    int loud_lead_at;  // a full-scale lead sample there; -1 for none
    int32_t lead_first, follow_first;
    const char* message;
  };
  const Case kCases[] = {
      // +-1 noise and one loud lead sample: follow at 33, lead only at 37.
      {38, 1, 269, 34, 37, 33, "follow channel value -118884352 at index 33 is out of range"},
      // Loud noise: both channels at the last index.
      {36, 32767, 1544, -1, 35, 35, "lead channel value 11583679 at index 35 is out of range"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    std::vector<Frame> frames = testing_support::noise_frames(c.n, c.amplitude, c.seed);
    if (c.loud_lead_at >= 0) frames[static_cast<std::size_t>(c.loud_lead_at)].lead = 32767;
    std::vector<int32_t> lead, follow;
    for (const Frame& frame : frames) {
      lead.push_back(frame.lead);
      follow.push_back(frame.follow);
    }
    predict::NormalEquations equations{};
    reference::run_prediction_stage(equations, lead.data(), follow.data(), c.n);
    ASSERT_EQ(first_out_of_range(lead), c.lead_first);
    ASSERT_EQ(first_out_of_range(follow), c.follow_first);

    const std::vector<int16_t> interleaved = testing_support::interleaved(frames);
    const stereo_ratio::Measurement m =
        stereo_ratio::measure_frames(interleaved.data(), frames.size());
    EXPECT_EQ(m.error().code(), stereo_ratio::ErrorCode::kInvalidInput);
    EXPECT_EQ(m.error().message().rfind(c.message, 0), 0u) << m.error().message();
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define SR_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SR_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SR_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SR_UNDER_THREAD_SANITIZER 1
#endif
#endif

// What a measurement in a child process came back with.
struct ChildOutcome {
  bool exited = false;  // false: the child died (a signal, an abort)
  int code = -1;        // the ErrorCode
  int32_t verified = 0;
  uint64_t lead_bytes = 0;
  std::string message;
};

// The address space the process holds now, in bytes.
std::size_t address_space_in_use() {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
  std::fclose(statm);
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs measure in a child process whose address space may grow by headroom
// bytes at most (RLIMIT_AS), and reads back what it returned.
ChildOutcome measure_in_child(std::size_t headroom,
                              const std::function<stereo_ratio::Measurement()>& measure) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const rlimit limit{address_space_in_use() + headroom, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const stereo_ratio::Measurement m = measure();
    const int code = static_cast<int>(m.error().code());
    const int32_t verified = m.result().follow().verified();
    const uint64_t lead_bytes = m.result().lead().stream_bytes();
    bool written = write(fds[1], &code, sizeof code) == sizeof code &&
                   write(fds[1], &verified, sizeof verified) == sizeof verified &&
                   write(fds[1], &lead_bytes, sizeof lead_bytes) == sizeof lead_bytes;
    written = written && write(fds[1], m.error().message().data(), m.error().message().size()) ==
                             static_cast<ssize_t>(m.error().message().size());
    _exit(written ? 0 : 3);
  }
  close(fds[1]);
  ChildOutcome outcome;
  std::string bytes;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return outcome;
  constexpr std::size_t kFixed = sizeof(int) + sizeof(int32_t) + sizeof(uint64_t);
  outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && bytes.size() >= kFixed;
  if (!outcome.exited) return outcome;
  std::memcpy(&outcome.code, bytes.data(), sizeof(int));
  std::memcpy(&outcome.verified, bytes.data() + sizeof(int), sizeof(int32_t));
  std::memcpy(&outcome.lead_bytes, bytes.data() + sizeof(int) + sizeof(int32_t), sizeof(uint64_t));
  outcome.message = bytes.substr(kFixed);
  return outcome;
}

// Memory that runs out anywhere in a measurement (loading, the pass buffers,
// the training sums, the coded streams, the coders' windows) comes back as
// kOutOfMemory with a message, never as an abort: the limit on the child's
// address space is raised step by step from nothing to enough, so that the
// allocations fail one after another.
TEST(OutOfMemory, ComesBackAsAnErrorWhereverItHappens) {
#ifdef SR_UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves its shadow memory, so no address-space limit fits";
#endif
#ifdef SR_UNDER_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer's own allocator aborts under an address-space limit";
#endif
  // Past two blocks of the coding pass (8192 frames), so that the check behind
  // the encoder runs.
  constexpr int kFrames = 20000;
  const TempDir dir;
  const std::vector<int16_t> frames =
      testing_support::interleaved(testing_support::noise_frames(kFrames, 3000, 8));
  const std::string path = dir.file("noise.raw");
  testing_support::write_file(
      path, testing_support::recording_bytes(testing_support::noise_frames(kFrames, 3000, 8)));
  const std::string wav = dir.file("noise.wav");
  testing_support::write_file(
      wav, testing_support::wav_bytes(testing_support::noise_frames(kFrames, 3000, 8)));
  struct Input {
    const char* name;
    std::function<stereo_ratio::Measurement()> measure;
    std::string message;  // when memory runs out
  };
  const Input kInputs[] = {
      {"memory", [&] { return stereo_ratio::measure_frames(frames.data(), kFrames); },
       "out of memory"},
      {"file", [&] { return stereo_ratio::measure_file(path); }, path + ": out of memory"},
      {"wav", [&] { return stereo_ratio::measure_file(wav); }, wav + ": out of memory"},
  };
  const stereo_ratio::Measurement want = stereo_ratio::measure_frames(frames.data(), kFrames);
  ASSERT_TRUE(want.ok());
  for (const Input& input : kInputs) {
    int out_of_memory = 0, measured = 0;
    // Up to where it has measured twice: more room only repeats that.
    for (std::size_t headroom = 0; measured < 2 && headroom <= (std::size_t{256} << 20);
         headroom += 256 << 10) {
      SCOPED_TRACE(testing::Message() << input.name << ", " << (headroom >> 10) << " KiB");
      const ChildOutcome outcome = measure_in_child(headroom, input.measure);
      ASSERT_TRUE(outcome.exited) << "the child died";
      if (outcome.code == static_cast<int>(stereo_ratio::ErrorCode::kOutOfMemory)) {
        EXPECT_EQ(outcome.message, input.message);
        ++out_of_memory;
      } else {
        ASSERT_EQ(outcome.code, 0) << outcome.message;
        EXPECT_EQ(outcome.verified, want.result().follow().verified());
        EXPECT_EQ(outcome.lead_bytes, want.result().lead().stream_bytes());
        ++measured;
      }
    }
    EXPECT_GT(out_of_memory, 0) << input.name;
    EXPECT_GT(measured, 0) << input.name;
  }
}

}  // namespace
