// run_tool.h - runs the built tool as a separate process and captures what it says.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ToolRun {
  int exit_status = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs binary with args (argv[1..]); stdin is /dev/null.
ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args);

}  // namespace testing_support
