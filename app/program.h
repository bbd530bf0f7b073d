// program.h - the tool as a process runs it: signals and memory set up, then the driver.
#pragma once

namespace app {

// Sets up the process as the tool needs it (closed standard descriptors taken
// up, so that no file opened later gets their numbers; SIGPIPE ignored, so that a reader
// that went away is a failed write; a memory reserve and handlers, so that
// running out of memory ends in a message and status 71; glibc's allocator
// tuned for many files) and runs the command line.
//   IN  argc, argv  as main received them
//   OUT             the exit status
// Call once per process: the setup is process-wide.
int run_program(int argc, char** argv);

}  // namespace app
