// help_text.h - what --help prints: the usage line, then the options, input, output, tables and
// exit statuses.
#pragma once

#include <string>

namespace app {

// "usage: PROGRAM [OPTION]... FILE...\n"
std::string usage_line(const std::string& program);

// The --help text after the usage line.
std::string help_text();

}  // namespace app
