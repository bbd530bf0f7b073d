// run_tool.h - runs the built tool as a separate process and captures what it says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Defined in a build with AddressSanitizer or ThreadSanitizer, whose tool
// reserves far more address space than any RunSetup::address_space_limit
// that a test can use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SR_SANITIZED 1
#endif
#endif

namespace testing_support {

struct ToolRun {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;        // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Where the tool's standard streams go, and what it may use.
struct RunSetup {
  std::string stdin_path = "/dev/null";
  // stdout is a pipe whose reading end is already closed: every write fails
  // with EPIPE (and raises SIGPIPE unless the tool ignores it). out stays "".
  bool stdout_closed_pipe = false;
  // stdout or stderr go to this file instead (made or emptied first, as the
  // shell's '>' does); out or err is then what the file holds afterwards.
  std::string stdout_path;
  std::string stderr_path;
  // stderr is a pseudo-terminal (isatty is true); err is what reached it,
  // with the terminal's "\r\n" for each newline.
  bool stderr_terminal = false;
  // stderr goes where stdout goes (2>&1): out holds both, in the order
  // written, and err stays "".
  bool stderr_to_stdout = false;
  // Standard descriptors the tool starts with closed (out or err then stay "").
  bool stdin_closed = false;
  bool stdout_closed = false;
  bool stderr_closed = false;
  // RLIMIT_AS for the tool, in bytes; 0: unlimited.
  uint64_t address_space_limit = 0;
};

// Runs binary with args (argv[1..]); stdin is /dev/null.
ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args);
ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args,
                 const RunSetup& setup);

// The lines of a text (of what the tool wrote, say), without their newlines; a
// last line without one counts too.
std::vector<std::string> lines_of(const std::string& text);

// A table's text without its first line when that says what made the table (a TSV or CSV
// comment, JSON Lines' provenance record): the header and the rows, as they were before it.
std::string without_provenance(const std::string& text);
// The fields of one row, separated by separator; a row ending in it has an
// empty last field, and "" has none.
std::vector<std::string> split(const std::string& row, char separator);

// A program on PATH (/usr/bin:/bin when PATH is unset), or "" where it is not installed.
std::string program_on_path(const std::string& name);

}  // namespace testing_support
