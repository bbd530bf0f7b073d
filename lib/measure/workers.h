// workers.h - how many threads a measurement takes, and running its independent pieces on them.
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace measure {

// The CPUs this process may run on (its affinity mask), at least 1.
int available_cpus();

// The threads one measurement uses: requested when positive; for 0, the CPUs
// the process may run on.
//   IN  requested  >= 0
int thread_count(int requested);

// Runs work(0) .. work(count - 1): work(0) on the calling thread, each other
// on a thread of its own, and returns when all are done. The pieces must not
// wait on one another: a piece whose thread cannot be started is run on the
// calling thread after work(0), so that the result is the same either way.
// An exception thrown by a piece is thrown again here, after every piece has
// ended (the first one, in piece order).
//   IN  count  >= 1
void run_workers(int count, const std::function<void(int)>& work);

// A piece of work on a thread of its own beside the caller's, joined however
// the caller's scope is left; an exception it throws is thrown again by join().
class SideThread {
 public:
  SideThread() = default;
  SideThread(const SideThread&) = delete;
  SideThread& operator=(const SideThread&) = delete;
  ~SideThread() {
    if (thread_.joinable()) thread_.join();
  }
  // Starts work(); false, with nothing started, when no thread can be had.
  bool start(std::function<void()> work);
  bool started() const { return thread_.joinable(); }
  // Waits for the work to end.
  void join();

 private:
  std::thread thread_;
  std::exception_ptr thrown_;
};

}  // namespace measure
