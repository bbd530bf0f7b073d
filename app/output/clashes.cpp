// clashes.cpp - an output that would destroy what it replaces: an input, the file or pipe
// standard output or standard error goes to, or the other output.
#include "app/output/clashes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/output/paths.h"

namespace app::output {

// Fills the path and the identity separately. A name gets both when stat succeeds and only the
// path when it fails, while "-" has no path and is known by dev and ino alone.
FilePlace place_of(const std::string& name) {
  FilePlace place;
  struct stat status {};
  bool found = false;
  if (name == "-") {
    found = ::fstat(STDIN_FILENO, &status) == 0;
  } else {
    const std::string followed = follow_links(name);
    // Resolves the directory, not the whole name, because realpath fails on a file that does not
    // exist yet. If the directory cannot be resolved either, its spelling is kept as it stands.
    // The buffer is malloc'd, hence the free below.
    char* directory = ::realpath(directory_of(followed).c_str(), nullptr);
    place.path = (directory != nullptr ? std::string(directory) : directory_of(followed)) + "/" +
                 base_name_of(followed);
    std::free(directory);
    found = ::stat(followed.c_str(), &status) == 0;
  }
  if (found) {
    place.exists = true;
    place.device = S_ISCHR(status.st_mode);
    place.dev = status.st_dev;
    place.ino = status.st_ino;
  }
  return place;
}

FilePlace place_of_descriptor(int fd) {
  FilePlace place;
  struct stat status {};
  if (::fstat(fd, &status) == 0) {
    place.exists = true;
    place.device = S_ISCHR(status.st_mode);
    place.dev = status.st_dev;
    place.ino = status.st_ino;
  }
  return place;
}

bool same_place(const FilePlace& a, const FilePlace& b) {
  // Must come before the identity test: two uses of /dev/null share dev and ino and would
  // otherwise count as a clash.
  if (a.device || b.device) return false;
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  // Two missing files can only be compared by path. The empty test keeps two places that have
  // neither identity nor path, such as closed descriptors, from matching each other.
  return !a.exists && !b.exists && !a.path.empty() && a.path == b.path;
}

std::string refusal_of_outputs(const std::string& timeline_file, const std::string& report_file,
                               const std::vector<std::string>& inputs) {
  struct Output {
    const std::string& path;
    const char* what;
  };
  struct Stream {
    int fd;
    const char* name;
  };
  if (timeline_file.empty() && report_file.empty()) return "";
  const Output outputs[] = {{timeline_file, "timeline"}, {report_file, "report"}};
  const Stream streams[] = {{STDOUT_FILENO, "standard output, where the results go"},
                            {STDERR_FILENO, "standard error, where the messages go"}};
  std::vector<FilePlace> input_places;
  // Inputs are resolved once here, since both outputs are checked against the same list.
  for (const std::string& input : inputs) input_places.push_back(place_of(input));
  for (const Output& output : outputs) {
    if (output.path.empty()) continue;
    const FilePlace place = place_of(output.path);
    for (const FilePlace& input : input_places) {
      if (same_place(place, input)) {
        return output.path + ": the " + output.what + " file is also an input; give another file";
      }
    }
    for (const Stream& stream : streams) {
      if (same_place(place, place_of_descriptor(stream.fd))) {
        return output.path + ": the " + output.what + " file is also " + stream.name +
               "; give another file";
      }
    }
  }
  // Catches two spellings of one file even before it exists: "a/x" and "a/./x" both resolve to the
  // real path of a, plus "/x".
  if (!timeline_file.empty() && !report_file.empty() &&
      same_place(place_of(timeline_file), place_of(report_file))) {
    return report_file + ": named as both the report and the timeline file; give each its own";
  }
  return "";
}

}  // namespace app::output
