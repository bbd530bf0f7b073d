// clashes.h - an output that would destroy what it replaces: an input, the file or pipe
// standard output or standard error goes to, or the other output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace app::output {

// Where a name leads, for telling whether two names are one file: through
// symbolic links (dangling ones too) to the file itself, "-" to standard
// input.
struct FilePlace {
  std::string path;     // the directory's real path and the file's name; "" for "-"
  bool exists = false;  // then dev and ino say which file it is
  bool device = false;  // a character device (/dev/null): writing it destroys nothing
  dev_t dev = 0;
  ino_t ino = 0;
};

FilePlace place_of(const std::string& name);
// Where an open descriptor writes (standard output's file, pipe or terminal).
FilePlace place_of_descriptor(int fd);

// Whether writing one would destroy the other: the same file, or the same
// place for a file not there yet; never a character device.
bool same_place(const FilePlace& a, const FilePlace& b);

// Why the --report and --timeline files cannot be written as named: one
// of them is also an input, or what standard output or standard error
// write to (a file, which the output would replace, or a pipe, where it
// would be spliced with the results), or both are one file; "" when they
// can. A terminal or /dev/null takes them as any device does.
//   IN  timeline_file, report_file  as given; "" for one not asked for
//   IN  inputs                      the files to measure, "-" for standard input
std::string refusal_of_outputs(const std::string& timeline_file, const std::string& report_file,
                               const std::vector<std::string>& inputs);

}  // namespace app::output
