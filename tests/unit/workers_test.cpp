// workers_test.cpp - the thread count a measurement takes, and its pieces run on threads.
#include "lib/measure/workers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/batch.h"

namespace {

// A process limited to some CPUs (taskset, a container's cpuset) must not
// start a thread for every CPU of the machine.
TEST(Workers, ThreadCountFollowsTheCpusTheProcessMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first_cpu = 0;
  while (!CPU_ISSET(first_cpu, &saved)) ++first_cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first_cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int limited = measure::thread_count(0);
  const int asked = measure::thread_count(3);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(limited, 1);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(measure::thread_count(0), CPU_COUNT(&saved));
}

TEST(Workers, EveryPieceRunsOnceAndAFailureComesBackAfterAll) {
  std::vector<std::atomic<int>> runs(5);
  measure::run_workers(5, [&runs](int piece) { ++runs[static_cast<std::size_t>(piece)]; });
  for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);

  std::atomic<int> finished{0};
  const auto failing = [&finished](int piece) {
    if (piece >= 2) throw std::runtime_error("piece " + std::to_string(piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++finished;
  };
  try {
    measure::run_workers(4, failing);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "piece 2");  // the first in piece order
  }
  EXPECT_EQ(finished.load(), 2);  // the others ran to their end first
}

}  // namespace

// Files measured side by side share the CPUs out: each file starting takes
// its share of those the running ones leave, so that the first files do not
// take everything and the last ones do not leave CPUs idle.
TEST(Workers, FilesSideBySideShareTheCpus) {
  struct Case {
    int cpus;
    int allowed;  // files at once: the jobs, or fewer files
    std::size_t files;
    std::vector<int> first_wave;  // the threads of the files started together
    int next;                     // the threads of the next file, once the first ends
  };
  const Case kCases[] = {
      {15, 4, 4, {3, 4, 4, 4}, 0},             // four songs, -j 8
      {16, 4, 5, {4, 4, 4, 4}, 4},             // a fifth takes what the first leaves
      {15, 2, 16, {7, 8}, 7},                  // clips two at a time
      {4, 8, 8, {1, 1, 1, 1, 1, 1, 1, 1}, 0},  // more jobs than CPUs: one each
      {2, 2, 3, {1, 1}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.cpus << " CPUs, " << c.allowed << " at once, " << c.files << " files");
    int taken = 0;
    std::vector<int> wave;
    for (int running = 1; running <= c.allowed; ++running) {
      const std::size_t to_start = c.files - static_cast<std::size_t>(running);
      wave.push_back(app::cpu_share(c.cpus, taken, running, c.allowed, to_start));
      taken += wave.back();
    }
    EXPECT_EQ(wave, c.first_wave);
    if (c.files > static_cast<std::size_t>(c.allowed)) {
      const std::size_t to_start = c.files - static_cast<std::size_t>(c.allowed) - 1;
      EXPECT_EQ(app::cpu_share(c.cpus, taken - wave[0], c.allowed, c.allowed, to_start), c.next);
    }
  }
}
