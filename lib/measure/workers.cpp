// workers.cpp - how many threads a measurement takes, and running its independent pieces on them.
#include "lib/measure/workers.h"

#include <sched.h>

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/common/check.h"

namespace measure {

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // No affinity to go by (a mask wider than cpu_set_t, or none reported).
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int thread_count(int requested) {
  common::check(requested >= 0);
  return requested > 0 ? requested : available_cpus();
}

void run_workers(int count, const std::function<void(int)>& work) {
  common::check(count >= 1);
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
  const auto run = [&work, &failures](int piece) {
    try {
      work(piece);
    } catch (...) {
      failures[static_cast<std::size_t>(piece)] = std::current_exception();
    }
  };
  // Room for every piece before any thread starts: running threads must be
  // joined, so nothing may throw once the first has started.
  std::vector<std::thread> threads;
  std::vector<int> left_over;  // pieces whose thread could not be started
  threads.reserve(static_cast<std::size_t>(count - 1));
  left_over.reserve(static_cast<std::size_t>(count - 1));
  for (int piece = 1; piece < count; ++piece) {
    try {
      threads.emplace_back(run, piece);
    } catch (...) {  // no thread to be had, or no memory for one: run it here
      left_over.push_back(piece);
    }
  }
  run(0);
  for (const int piece : left_over) run(piece);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

bool SideThread::start(std::function<void()> work) {
  try {
    thread_ = std::thread([this, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SideThread::join() {
  if (thread_.joinable()) thread_.join();
  if (thrown_) {
    std::exception_ptr thrown = thrown_;
    thrown_ = nullptr;
    std::rethrow_exception(thrown);
  }
}

}  // namespace measure
