// paths.h - file names taken apart and followed through symbolic links, for the output files.
#pragma once

#include <string>

namespace app::output {

// The directory part of path: "." for a bare name, "/" at the root.
std::string directory_of(const std::string& path);

// The name after the last '/'.
std::string base_name_of(const std::string& path);

// The name path leads to through symbolic links, dangling ones included: the
// file a write through it reaches. A link the kernel follows to a file its
// text does not name (/dev/stdout to a pipe: /proc/self/fd/1 reads
// "pipe:[1234]") is kept as it stands. A loop is left for open() to report.
std::string follow_links(std::string path);

}  // namespace app::output
