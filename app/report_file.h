// report_file.h - the --report file: written beside its name, put in place only when whole.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Writes the report into a new file in the same directory and renames it
// over the report's name when finished, so that a run that fails or is
// interrupted (SIGINT, SIGTERM, SIGHUP) never leaves a half-written report
// and keeps the previous one. A name that is not a regular file (/dev/null, a
// pipe) is written directly. A symbolic link stays a link: the file it
// points to is replaced.
//
// An existing file that is not an HTML page is refused rather than
// overwritten: `stereo-ratio --report *.flac` would otherwise make the first
// recording the report.
class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();  // removes the unfinished file
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Opens the file to write. Returns "" or the problem, without the name:
  // "Permission denied", "is a directory", ...
  std::string open(const std::string& path);

  // Appends text; false once a write failed (problem() says why), after
  // which nothing more is written.
  bool write(std::string_view text);

  // Puts the finished file in place. Returns "" or the problem.
  std::string finish();

  // Why the last write failed.
  const std::string& problem() const { return problem_; }

 private:
  void discard();

  int fd_ = -1;
  bool direct_ = false;         // writing into the named file itself
  std::string final_path_;      // where the finished file goes
  std::string temporary_path_;  // the file being written, when not direct
  bool keep_mode_ = false;      // replacing a file: its permissions are kept
  unsigned mode_ = 0;
  std::string problem_;
};

}  // namespace app
