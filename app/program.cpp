// program.cpp - the tool as a process runs it: signals and memory set up, then the driver
// (run_program, declared in the tool's entry, app/entry/stereo_ratio_tool.h).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/entry/stereo_ratio_tool.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/driver.h"
#include "app/exit_status.h"
#include "app/out_of_memory.h"
#include "app/standard_streams.h"

namespace app {

int run_program(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor would be reused
  // by the first file opened, and the results, the messages or the input
  // meant for the stream would go to or come from that file.
  if (!take_up_closed_streams()) {
    std::fprintf(
        stderr,
        "stereo-ratio: a standard stream is closed, and /dev/null cannot stand in for it: %s\n",
        std::strerror(errno));
    return kExitWriteFailed;
  }
  // A reader that goes away (`stereo-ratio f | head -c0`) is a failed write,
  // reported with status 74 like any other, not a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (!install_out_of_memory_handlers()) exit_out_of_memory();
#if defined(__GLIBC__)
  // Each measurement allocates and frees buffers of about a megabyte. By
  // default glibc maps them afresh and hands them back every time (or trims
  // the heap below them), so a corpus of short files spent more time on
  // page faults than on measuring. Kept in the heap, the next file reuses
  // them: a fixed threshold (the largest glibc takes) and a trim threshold
  // above a measurement's peak.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("stereo-ratio: out of memory\n", stderr);
    return kExitOutOfMemory;
  }
}

}  // namespace app
