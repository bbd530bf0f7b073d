// command_line.h - the tool's arguments: options (getopt_long, GNU style) and the files to measure.
#pragma once

#include <string>
#include <vector>

#include "app/output/format.h"
#include "stereo_ratio/stereo_ratio.h"

namespace app {

enum class ProgressMode {
  kAuto,    // when stderr is a terminal and the work is long
  kAlways,  // --progress
  kNever,   // --no-progress
};

struct CommandLine {
  bool help = false;
  bool version = false;
  bool analyze = false;
  output::OutputFormat format = output::OutputFormat::kLines;
  // The header row of a TSV or CSV table; --no-header leaves it out.
  bool header = true;
  // Files measured side by side; 0: one per CPU the process may run on.
  int jobs = 0;
  // Options::threads for each measurement; -1 when --threads was not given.
  int threads = -1;
  ProgressMode progress = ProgressMode::kAuto;
  // --report: where the HTML page goes; empty when none was asked for.
  std::string report;
  // input, follow_channel/lead_channel, swap_channels, convert_to_16_bit,
  // timeline, segment_frames, default_sample_rate, skip, until, raw_header_bytes,
  // explain, reference and reference_setting.
  stereo_ratio::Options measure;
  // Where --timeline writes the timeline TSV; empty: nowhere.
  std::string timeline_file;
  // Whether --header-bytes was given (measure.raw_header_bytes is then the user's choice).
  bool header_bytes_given = false;
  // Whether --skip and --until were given (measure.skip and until are the whole recording's
  // otherwise).
  bool skip_given = false;
  bool until_given = false;
  // Whether --format was given (--resume takes the format from its table's name otherwise).
  bool format_given = false;
  // --resume: the table of an earlier run that this one completes; empty when none.
  std::string resume;
  // --resume-check: rows whose file looks unchanged count as done only when the file's
  // audio_md5 is still the row's.
  bool resume_check = false;
  // --resume-mismatch=restart: a table made under other figure options or another version is
  // kept as TABLE~ and measured anew; by default (stop) the run refuses it.
  bool resume_restart = false;
  // --summary: standard output holds the corpus summary in place of the rows.
  bool summary = false;
  // --group-by: "folder" or a column's name; empty: one summary row.
  std::string group_by;
  // In the order given; "-" is standard input.
  std::vector<std::string> files;
};

struct ParsedCommandLine {
  CommandLine command;
  // Empty when the arguments were understood; otherwise one line (no
  // trailing newline) naming the option or argument that was not.
  std::string problem;
};

// Reads argv[1..argc) the GNU way: options before, between or after the
// files, long options abbreviated to any unique prefix, "--" ends the
// options. Uses getopt_long's process-wide state, so one call at a time.
//   IN  argc, argv  as main received them; not modified
//   OUT             problem empty, or why the command line was refused; an
//                   empty file list is not a problem here
ParsedCommandLine parse_command_line(int argc, char** argv);

// The name the tool was invoked by, as its hints name it: argv0 after its
// last '/' ("stereo-ratio" from "./build/stereo-ratio"; a front end passes
// its own, "python3 -m stereo_ratio"), "stereo-ratio" when there is none.
std::string program_name(const char* argv0);

}  // namespace app
