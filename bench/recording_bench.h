// recording_bench.h - what the benchmark programs that time passes over one recording share: the
// command line [--threads N] [--rounds R] FILE, and the recording loaded as the tool loads it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/input/load.h"
#include "lib/input/recording.h"

namespace bench {

struct RecordingRun {
  int threads = 0;  // 0: as many as the process may run on
  int rounds = 0;
  std::string path;  // FILE as given
  input::Recording recording;
};

// Reads [--threads N] [--rounds R] FILE (rounds by default default_rounds) and loads FILE; false
// after a usage line (status 64) or the file's problem (status 1) on stderr, status set.
//   IN  name  the program's name, for its messages
inline bool prepare_run(int argc, char** argv, const char* name, int default_rounds,
                        RecordingRun& run, int& status) {
  run.rounds = default_rounds;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    if (std::strcmp(argv[arg], "--threads") == 0) {
      run.threads = std::atoi(argv[arg + 1]);
    } else if (std::strcmp(argv[arg], "--rounds") == 0) {
      run.rounds = std::max(1, std::atoi(argv[arg + 1]));
    } else {
      break;
    }
  }
  if (arg != argc - 1 || run.threads < 0) {
    std::fprintf(stderr, "usage: %s [--threads N] [--rounds R] FILE\n", name);
    status = 64;
    return false;
  }
  run.path = argv[arg];
  const std::string& path = run.path;
  const input::InputOptions options;
  common::Failure failure = input::load_file(path, options, run.recording);
  if (!failure.failed()) failure = input::pick_channels(options, run.recording);
  if (failure.failed()) {
    std::fprintf(stderr, "%s: %s: %s\n", name, path.c_str(), failure.message.c_str());
    status = 1;
    return false;
  }
  return true;
}

}  // namespace bench
