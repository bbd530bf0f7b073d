// main.cpp - process entry: signals and memory set up, then whatever status the driver returns.
#include <csignal>
#include <cstdio>
#include <new>

#include "app/driver.h"
#include "app/exit_status.h"
#include "app/out_of_memory.h"

int main(int argc, char** argv) {
  // A reader that goes away (`stereo-ratio f | head -c0`) is a failed write,
  // reported with status 74 like any other, not a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (!app::install_out_of_memory_handlers()) app::exit_out_of_memory();
  try {
    return app::run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("stereo-ratio: out of memory\n", stderr);
    return app::kExitOutOfMemory;
  }
}
