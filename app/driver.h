// driver.h - the command line: arguments in, result lines and exit status out.
#pragma once

namespace app {

// The whole tool: argv -> output lines -> exit status.
int run(int argc, char** argv);

}  // namespace app
