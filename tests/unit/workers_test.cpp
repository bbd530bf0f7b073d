// workers_test.cpp - the thread count a measurement takes, and its pieces run on threads.
#include "lib/measure/workers.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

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
