// paths.cpp - file names taken apart and followed through symbolic links, for the output files.
#include "app/output/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace app::output {

// Splits names purely as text at the last slash, and resolves symbolic links one step at a time. A
// relative link target is joined to the directory of the link itself, which is why follow_links
// relies on directory_of.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string follow_links(std::string path) {
  constexpr int kMostLinks = 40;  // as the kernel's own limit
  for (int link = 0; link < kMostLinks; ++link) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) +
                             PATH_MAX);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // readlink cuts a long target without reporting it, so a completely filled buffer is treated
    // as a failure and the name reached so far is returned.
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) return path;
    const std::string text(target.data(), static_cast<std::size_t>(length));
    const std::string next =
        !text.empty() && text[0] == '/' ? text : directory_of(path) + "/" + text;
    struct stat reached {};
    // If the target's name is missing but the link still opens, the text is no real path and the
    // link is kept. If both lookups fail the link dangles, and its target is taken.
    if (::lstat(next.c_str(), &reached) != 0 && ::stat(path.c_str(), &reached) == 0) return path;
    path = next;
  }
  return path;
}

}  // namespace app::output
