// output_file.cpp - the --report and --timeline files: written beside their names, put in place
// only when whole.
#include "app/output_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace app {
namespace {

// What a page the tool wrote begins with.
constexpr char kPageStart[] = "<!DOCTYPE html>";

// The unfinished files a signal must remove: one slot each for the report
// and the timeline. The handler may only read these.
struct Unfinished {
  volatile std::sig_atomic_t armed = 0;
  const char* path = nullptr;
};
constexpr int kUnfinishedSlots = 2;
Unfinished g_unfinished[kUnfinishedSlots];
int g_armed_slots = 0;  // the calling thread's count, for installing and restoring the handlers

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous_actions[std::size(kCleanupSignals)];

extern "C" void remove_unfinished_files(int signal) {
  remove_unfinished_outputs();
  // SA_RESETHAND has put back the default action: the signal, blocked while
  // this runs, ends the process as it would have.
  raise(signal);
}

// Records path for the handlers; the slot, or -1 when none is free.
int arm_cleanup(const std::string& path) {
  int slot = 0;
  while (slot < kUnfinishedSlots && g_unfinished[slot].armed != 0) ++slot;
  if (slot == kUnfinishedSlots) return -1;
  g_unfinished[slot].path = path.c_str();
  g_unfinished[slot].armed = 1;
  if (g_armed_slots++ > 0) return slot;
  for (std::size_t index = 0; index < std::size(kCleanupSignals); ++index) {
    struct sigaction action {};
    action.sa_handler = remove_unfinished_files;
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // 0x80000000 in glibc
    sigemptyset(&action.sa_mask);
    sigaction(kCleanupSignals[index], nullptr, &g_previous_actions[index]);
    // A signal the caller ignores (nohup) stays ignored.
    if (g_previous_actions[index].sa_handler == SIG_IGN) continue;
    sigaction(kCleanupSignals[index], &action, nullptr);
  }
  return slot;
}

void disarm_cleanup(int slot) {
  if (slot < 0) return;
  g_unfinished[slot].armed = 0;
  g_unfinished[slot].path = nullptr;
  if (--g_armed_slots > 0) return;
  for (std::size_t index = 0; index < std::size(kCleanupSignals); ++index) {
    sigaction(kCleanupSignals[index], &g_previous_actions[index], nullptr);
  }
}

// Whether the regular file at path may be replaced by a report: it is empty,
// or a page (most likely an earlier report).
bool holds_a_page_or_nothing(const std::string& path, std::string& problem) {
  // Not waiting: the file may have become a FIFO since it was looked at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    problem = std::strerror(errno);
    return false;
  }
  char start[sizeof kPageStart - 1] = {};
  std::size_t have = 0;
  while (have < sizeof start) {
    const ssize_t got = ::read(fd, start + have, sizeof start - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (have == 0) return true;
  if (have == sizeof start && strncasecmp(start, kPageStart, sizeof start) == 0) return true;
  problem = "exists and is not an HTML page: not overwritten (remove it, or name another file)";
  return false;
}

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

// The name path leads to through symbolic links, dangling ones included: the
// file a write through it reaches. A link the kernel follows to a file its
// text does not name (/dev/stdout to a pipe: /proc/self/fd/1 reads
// "pipe:[1234]") is kept as it stands. A loop is left for open() to report.
std::string follow_links(std::string path) {
  constexpr int kMostLinks = 40;  // as the kernel's own limit
  for (int link = 0; link < kMostLinks; ++link) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) +
                             PATH_MAX);
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) return path;
    const std::string text(target.data(), static_cast<std::size_t>(length));
    const std::string next =
        !text.empty() && text[0] == '/' ? text : directory_of(path) + "/" + text;
    struct stat reached {};
    if (::lstat(next.c_str(), &reached) != 0 && ::stat(path.c_str(), &reached) == 0) return path;
    path = next;
  }
  return path;
}

// A file that is no regular file, opened to be written without waiting:
// open() would wait for a reader of a FIFO forever.
std::string open_special(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENXIO) {
      return "a FIFO that no process is reading: not written (start its reader first, or name "
             "another file)";
    }
    return std::strerror(errno);
  }
  // What was opened is what was looked at: a regular file put there since
  // would be written over in place rather than replaced whole.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode)) {
    ::close(fd);
    fd = -1;
    return "was replaced while it was opened: not written (try again)";
  }
  // Writes wait as usual once it is open: a FIFO whose reader is slow is
  // written at its pace.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    fd = -1;
    return std::strerror(error);
  }
  return "";
}

// The name through which the kernel reaches an open descriptor's file.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new file without a name in directory, to be linked to its name once
// whole; -1 where the file system does not offer one (or the kernel is older
// than Linux 3.11), or where /proc, through which it is linked, is missing.
int open_unnamed(const std::string& directory) {
#ifdef O_TMPFILE
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat link {};
  if (::lstat(descriptor_path(fd).c_str(), &link) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
#else
  static_cast<void>(directory);
  return -1;
#endif
}

// Gives the unnamed file at fd the name path; 0, or -1 with errno set
// (EEXIST when path is taken).
int link_unnamed(int fd, const std::string& path) {
  if (::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) ==
      0) {
    return 0;
  }
  if (errno != ENOENT) return -1;
  // Without /proc: the descriptor itself, which needs CAP_DAC_READ_SEARCH.
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}

}  // namespace

void remove_unfinished_outputs() {
  for (const Unfinished& file : g_unfinished) {
    if (file.armed != 0) unlink(file.path);
  }
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::open(const std::string& path, Replaceable replaceable,
                             Temporary temporary) {
  discard();
  problem_.clear();
  // Through a symbolic link, the file it names is the one replaced or made.
  final_path_ = follow_links(path);
  keep_mode_ = false;
  struct stat status {};
  if (::stat(final_path_.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (!S_ISREG(status.st_mode)) {
      // A device or a FIFO: nothing to replace, so write into it.
      const std::string problem = open_special(final_path_, fd_);
      direct_ = fd_ >= 0;
      return problem;
    }
    std::string problem;
    if (replaceable == Replaceable::kPageOrNothing &&
        !holds_a_page_or_nothing(final_path_, problem)) {
      return problem;
    }
    keep_mode_ = true;
    mode_ = static_cast<unsigned>(status.st_mode & 07777);
  } else if (errno != ENOENT) {
    return std::strerror(errno);
  }

  direct_ = false;
  if (temporary == Temporary::kUnnamedWhereOffered) {
    fd_ = open_unnamed(directory_of(final_path_));
    unnamed_ = fd_ >= 0;
    if (unnamed_) return "";
  }
  std::string name_template =
      directory_of(final_path_) + "/." + base_name_of(final_path_) + ".XXXXXX";
  fd_ = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (fd_ < 0) return std::strerror(errno);
  temporary_path_ = std::move(name_template);
  cleanup_slot_ = arm_cleanup(temporary_path_);
  return "";
}

// Links the finished unnamed file to its name: straight to it when the name
// is free, else to a new name beside it, which finish() renames over it (for
// that moment the signals' cleanup knows the name). "" or the problem.
std::string OutputFile::give_name() {
  if (link_unnamed(fd_, final_path_) == 0) return "";
  if (errno != EEXIST) return std::strerror(errno);
  constexpr int kTries = 100;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // mkostemp finds a name nobody has; the link takes it once it is free
    // again, or another try finds another.
    std::string name_template =
        directory_of(final_path_) + "/." + base_name_of(final_path_) + ".XXXXXX";
    const int placeholder = ::mkostemp(name_template.data(), O_CLOEXEC);
    if (placeholder < 0) return std::strerror(errno);
    ::close(placeholder);
    ::unlink(name_template.c_str());
    temporary_path_ = std::move(name_template);
    cleanup_slot_ = arm_cleanup(temporary_path_);
    if (link_unnamed(fd_, temporary_path_) == 0) return "";
    const int error = errno;
    disarm_cleanup(cleanup_slot_);
    cleanup_slot_ = -1;
    temporary_path_.clear();
    if (error != EEXIST) return std::strerror(error);
  }
  return std::strerror(EEXIST);
}

bool OutputFile::write(std::string_view text) {
  if (fd_ < 0 || !problem_.empty()) return false;
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      problem_ = std::strerror(errno);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string OutputFile::finish() {
  if (fd_ < 0) return "not open";
  std::string problem = problem_;
  if (problem.empty() && !direct_) {
    // The file was made private; the finished file gets a new file's usual
    // permissions, or those of the file it replaces.
    mode_t mode = static_cast<mode_t>(mode_);
    if (!keep_mode_) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = static_cast<mode_t>(0666 & ~mask);
    }
    if (::fchmod(fd_, mode) != 0) problem = std::strerror(errno);
  }
  // An unnamed file is linked while its descriptor is open; straight to its
  // name, it is there before close() has said whether every write reached
  // the disk, and is taken away again if not.
  bool linked_in_place = false;
  if (problem.empty() && unnamed_) {
    problem = give_name();
    linked_in_place = problem.empty() && temporary_path_.empty();
  }
  if (::close(fd_) != 0 && problem.empty()) problem = std::strerror(errno);
  fd_ = -1;
  if (!problem.empty() && linked_in_place) ::unlink(final_path_.c_str());
  if (direct_ || !problem.empty() || linked_in_place) {
    discard();
    return problem;
  }
  if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) {
    problem = std::strerror(errno);
    discard();
    return problem;
  }
  disarm_cleanup(cleanup_slot_);
  cleanup_slot_ = -1;
  temporary_path_.clear();
  return "";
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
    disarm_cleanup(cleanup_slot_);
    cleanup_slot_ = -1;
    temporary_path_.clear();
  }
  direct_ = false;
  unnamed_ = false;
}

FilePlace place_of(const std::string& name) {
  FilePlace place;
  struct stat status {};
  bool found = false;
  if (name == "-") {
    found = ::fstat(STDIN_FILENO, &status) == 0;
  } else {
    const std::string followed = follow_links(name);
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
  if (a.device || b.device) return false;
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  return !a.exists && !b.exists && !a.path.empty() && a.path == b.path;
}

}  // namespace app
