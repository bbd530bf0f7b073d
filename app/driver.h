// driver.h - the command line answered: a wrong one refused, --help and --version, then the run.
#pragma once

namespace app {

// The whole tool: argv -> output lines -> exit status.
int run(int argc, char** argv);

}  // namespace app
