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

// How the file is written before it is put in place.
enum class Temporary {
  // A file without a name in the same directory (O_TMPFILE), given its name
  // when finished, where the file system offers it and /proc lets it be
  // linked: nothing is left behind even by SIGKILL. Elsewhere as kNamed.
  kUnnamedWhereOffered,
  // A new file beside it (".NAME.XXXXXX"), renamed over its name when
  // finished; a signal that ends the run (SIGINT, SIGTERM, SIGHUP, unless the
  // caller ignores it) and a run out of memory remove it first.
  kNamed,
};

// Writes a file into a new file in the same directory and puts it in place
// of the file's name when finished, so that a run that fails or is
// interrupted never leaves a half-written file and keeps the previous one
// (see Temporary). A name that is not a regular file (/dev/null, a FIFO) is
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
  std::string open(const std::string& path, Replaceable replaceable,
                   Temporary temporary = Temporary::kUnnamedWhereOffered);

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
  std::string give_name();

  int fd_ = -1;
  bool direct_ = false;         // writing into the named file itself
  bool unnamed_ = false;        // writing a file that has no name yet
  std::string final_path_;      // where the finished file goes
  std::string temporary_path_;  // the named file being written or put in place
  int cleanup_slot_ = -1;       // the signal handlers' record of temporary_path_
  bool keep_mode_ = false;      // replacing a file: its permissions are kept
  unsigned mode_ = 0;
  std::string problem_;
};

// Removes the unfinished files of every OutputFile of the process, as a
// signal that ends the run does: for the end of a process that cannot unwind
// (out of memory in the runtime). Allocates nothing.
void remove_unfinished_outputs();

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
