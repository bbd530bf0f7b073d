// out_of_memory.h - running out of memory ends in status 71 and a message, never in a signal.
#pragma once

#include <string>

namespace app {

// Takes a small reserve of memory and installs a new-handler and a terminate
// handler. When an allocation fails, the new-handler gives the reserve back
// and throws std::bad_alloc, so that the exception object and the messages
// that report it find room even when the address space is nearly exhausted.
// Should the runtime terminate after an allocation failed (it could not
// allocate even the exception), the terminate handler writes a fixed message
// and ends the process with status 71 as a last resort. Call once, first thing in main;
// returns false when the reserve itself cannot be had (then report and exit).
bool install_out_of_memory_handlers();

// Takes the reserve again after an allocation failure was reported, so that
// the next one is reported the same way. Call between files, never inside a
// measurement; harmless when the reserve is held.
void restore_memory_reserve();

// Writes "stereo-ratio: out of memory" to stderr with write(2) (with the
// name of the calling thread's file, "stereo-ratio: FILE: out of memory",
// while a MemoryContext names one), removes the unfinished --report and
// --timeline files and ends the process with status 71, without allocating
// or running destructors.
[[noreturn]] void exit_out_of_memory();

// Names the file the calling thread works on, for as long as it lives, in the
// message exit_out_of_memory writes. The name must outlive it.
class MemoryContext {
 public:
  explicit MemoryContext(const std::string& file);
  ~MemoryContext();
  MemoryContext(const MemoryContext&) = delete;
  MemoryContext& operator=(const MemoryContext&) = delete;

 private:
  const std::string* previous_;
};

}  // namespace app
