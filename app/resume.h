// resume.h - a run whose rows go into a table rather than to standard output: --resume, which
// completes the table of an earlier run (only the files it lacks are measured, their rows
// appended whole as they come, the table put in argument order at the end), and --summary,
// which prints the corpus summary of the rows in their place.
#pragma once

#include "app/command_line.h"

namespace app {

// Runs the command's files into its --resume table and/or summary; the run's exit status: 64
// when the table was made under other figure options or another version (without
// --resume-mismatch=restart) or is another file the run uses, 65 when it is no table of this
// tool, 66 when it cannot be read, 74 when it cannot be written; else 0 when every row of the
// table is ok, 1 otherwise.
//   IN  command  parsed, with resume or summary set
int measure_into_table(const CommandLine& command);

}  // namespace app
