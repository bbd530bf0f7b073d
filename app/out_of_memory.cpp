// out_of_memory.cpp - running out of memory ends in status 71 and a message, never in a signal.
#include "app/out_of_memory.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>

#include "app/exit_status.h"
#include "app/output_file.h"

namespace app {
namespace {

// Enough for an exception object, the message strings that report it and a
// stdio buffer: freed when an allocation fails, it leaves malloc room for
// them however little address space is left.
constexpr std::size_t kReserveBytes = std::size_t{256} << 10;

// The handlers run in whichever thread failed to allocate, so the state they
// share is atomic. This is the tool's own process-wide state, never the
// library's.
std::atomic<void*> reserve{nullptr};
std::atomic<bool> allocation_failed{false};
std::terminate_handler previous_terminate = nullptr;
// The file the thread works on, for the message; nullptr when none.
thread_local const std::string* current_file = nullptr;

void write_text(const char* text, std::size_t size) {
  // Nothing more can be done if stderr cannot take it; the status still tells.
  const ssize_t written = ::write(STDERR_FILENO, text, size);
  static_cast<void>(written);
}

void on_allocation_failure() {
  allocation_failed.store(true);
  // Another thread may have taken the reserve a moment ago; the exception
  // may still find room (the runtime keeps a small pool for it), and if it
  // does not, the terminate handler below reports the failure.
  void* const held = reserve.exchange(nullptr);
  std::free(held);
  throw std::bad_alloc();
}

// The runtime terminates when it cannot even allocate the exception that
// reports a failed allocation; after a failed allocation, say so.
void on_terminate() {
  if (allocation_failed.load()) exit_out_of_memory();
  // Whatever else ends the process here, it leaves no unfinished output.
  remove_unfinished_outputs();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

bool install_out_of_memory_handlers() {
  void* const held = std::malloc(kReserveBytes);
  if (held == nullptr) return false;
  reserve.store(held);
  std::set_new_handler(on_allocation_failure);
  previous_terminate = std::set_terminate(on_terminate);
  return true;
}

void restore_memory_reserve() {
  if (reserve.load() != nullptr) return;
  void* const held = std::malloc(kReserveBytes);
  if (held == nullptr) return;
  void* expected = nullptr;
  if (!reserve.compare_exchange_strong(expected, held)) {
    std::free(held);
    return;
  }
  // The failure was reported; a later terminate has some other cause.
  allocation_failed.store(false);
}

void exit_out_of_memory() {
  remove_unfinished_outputs();
  static constexpr char kTool[] = "stereo-ratio: ";
  static constexpr char kMessage[] = "out of memory\n";
  write_text(kTool, sizeof kTool - 1);
  if (current_file != nullptr) {
    write_text(current_file->data(), current_file->size());
    write_text(": ", 2);
  }
  write_text(kMessage, sizeof kMessage - 1);
  _exit(kExitOutOfMemory);
}

MemoryContext::MemoryContext(const std::string& file) : previous_(current_file) {
  current_file = &file;
}

MemoryContext::~MemoryContext() { current_file = previous_; }

}  // namespace app
