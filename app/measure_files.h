// measure_files.h - a run over the files: the outputs opened before anything is measured, the
// files measured in order and handed to the outputs, the outputs put in place when whole.
#pragma once

#include "app/command_line.h"

namespace app {

// Measures the command's files and writes every output it asks for; the
// run's exit status. Refuses (64) a --report or --timeline file that would
// destroy an input, a standard stream's file or the other output, before
// anything is opened.
//   IN  command  parsed, with files to measure
int measure_files(const CommandLine& command);

}  // namespace app
