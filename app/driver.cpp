// driver.cpp - the command line answered: a wrong one refused, --help and --version, then the run.
#include "app/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/help_text.h"
#include "app/measure_files.h"
#include "app/report_assets.h"
#include "app/standard_streams.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {
namespace {

// Writes what is left in stdout's buffer; 0, or the write failure's status
// after saying so on stderr. A reader that went away (head) is no news to
// whoever made it go: that stops the output silently.
int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (errno != EPIPE) {
      std::fprintf(stderr, "stereo-ratio: cannot write the results: %s\n", std::strerror(errno));
    }
    return kExitWriteFailed;
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  const ParsedCommandLine parsed = parse_command_line(argc, argv);
  const std::string program = program_name(argc > 0 ? argv[0] : nullptr);
  if (!parsed.problem.empty()) {
    std::fprintf(stderr, "%s\n", parsed.problem.c_str());
    return kExitUsage;
  }
  const CommandLine& command = parsed.command;
  // A stdout closed at the start cannot take the results: said before
  // anything is measured or written elsewhere.
  if (closed_streams().output) {
    std::fprintf(stderr, "stereo-ratio: cannot write the results: %s\n", std::strerror(EBADF));
    return kExitWriteFailed;
  }
  if (command.help) {
    std::fputs(usage_line(program).c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(help_text().c_str(), stdout);
    return finish_output();
  }
  if (command.version) {
    std::printf("stereo-ratio %s\n", stereo_ratio::version());
    return finish_output();
  }
  if (command.files.empty()) {
    std::fputs(usage_line(program).c_str(), stderr);
    return kExitUsage;
  }
  if (!command.report.empty() && !report_assets().has_libraries()) {
    std::fputs(
        "stereo-ratio: --report is not available: this stereo-ratio was built without the "
        "charting libraries the page needs (dygraphs and Chart.js; Debian: libjs-dygraphs "
        "libjs-chart.js); install them and build it again\n",
        stderr);
    return kExitUnavailable;
  }
  if (command.measure.reference() != stereo_ratio::ReferenceCoder::kNone &&
      !stereo_ratio::reference_available()) {
    std::fputs(
        "stereo-ratio: --reference is not available: this stereo-ratio was built without the "
        "reference coders (libFLAC and libwavpack; Debian: libflac-dev libwavpack-dev); install "
        "them and build it again\n",
        stderr);
    return kExitUnavailable;
  }
  return measure_files(command);
}

}  // namespace app
