// output_file.h - the --report and --timeline files: written beside their names, put in place only
// when whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace app {

// Which existing regular file may be replaced.
enum class Replaceable {
  kAnyFile,
  // Only an empty file or an HTML page (most likely an earlier report):
  // `stereo-ratio --report *.flac` would otherwise make the first recording
  // the report.
  kPageOrNothing,
};

// Writes a file into a new file in the same directory and renames it over
// the file's name when finished, so that a run that fails or is interrupted
// (SIGINT, SIGTERM, SIGHUP) never leaves a half-written file and keeps the
// previous one. A name that is not a regular file (/dev/null, a FIFO) is
// written directly; it is opened without waiting, so that a FIFO nobody reads
// is refused at once instead of holding the run forever. A symbolic link
// stays a link: the file it points to is replaced, or created when it is not
// there yet, as a shell's redirection does.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the unfinished file
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the file to write. Returns "" or the problem, without the name:
  // "Permission denied", "is a directory", ...
  std::string open(const std::string& path, Replaceable replaceable);

  bool is_open() const { return fd_ >= 0; }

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
  int cleanup_slot_ = -1;       // the signal handlers' record of temporary_path_
  bool keep_mode_ = false;      // replacing a file: its permissions are kept
  unsigned mode_ = 0;
  std::string problem_;
};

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

}  // namespace app
