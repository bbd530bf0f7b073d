// report_file.cpp - the --report file: written beside its name, put in place only when whole.
#include "app/report_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace app {
namespace {

// What a page the tool wrote begins with.
constexpr char kPageStart[] = "<!DOCTYPE html>";

// The unfinished file a signal must remove: set while one exists. The
// handler may only read these.
volatile std::sig_atomic_t g_unfinished_armed = 0;
const char* g_unfinished_path = nullptr;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous_actions[std::size(kCleanupSignals)];

extern "C" void remove_unfinished_report(int signal) {
  if (g_unfinished_armed != 0) unlink(g_unfinished_path);
  // SA_RESETHAND has put back the default action: the signal, blocked while
  // this runs, ends the process as it would have.
  raise(signal);
}

void arm_cleanup(const std::string& path) {
  g_unfinished_path = path.c_str();
  g_unfinished_armed = 1;
  for (std::size_t index = 0; index < std::size(kCleanupSignals); ++index) {
    struct sigaction action {};
    action.sa_handler = remove_unfinished_report;
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // 0x80000000 in glibc
    sigemptyset(&action.sa_mask);
    sigaction(kCleanupSignals[index], nullptr, &g_previous_actions[index]);
    // A signal the caller ignores (nohup) stays ignored.
    if (g_previous_actions[index].sa_handler == SIG_IGN) continue;
    sigaction(kCleanupSignals[index], &action, nullptr);
  }
}

void disarm_cleanup() {
  for (std::size_t index = 0; index < std::size(kCleanupSignals); ++index) {
    sigaction(kCleanupSignals[index], &g_previous_actions[index], nullptr);
  }
  g_unfinished_armed = 0;
  g_unfinished_path = nullptr;
}

// Whether the regular file at path may be replaced by a report: it is empty,
// or a page (most likely an earlier report).
bool holds_a_page_or_nothing(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

}  // namespace

ReportFile::~ReportFile() { discard(); }

std::string ReportFile::open(const std::string& path) {
  discard();
  problem_.clear();
  final_path_ = path;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (!S_ISREG(status.st_mode)) {
      // A device or a pipe: nothing to replace, so write into it.
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return std::strerror(errno);
      direct_ = true;
      return "";
    }
    std::string problem;
    if (!holds_a_page_or_nothing(path, problem)) return problem;
    // Through a symbolic link, the file it names is the one replaced.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      final_path_ = resolved;
      std::free(resolved);
    }
    keep_mode_ = true;
    mode_ = static_cast<unsigned>(status.st_mode & 07777);
  } else if (errno != ENOENT) {
    return std::strerror(errno);
  }

  std::string name_template =
      directory_of(final_path_) + "/." + base_name_of(final_path_) + ".XXXXXX";
  fd_ = ::mkostemp(name_template.data(), O_CLOEXEC);
  if (fd_ < 0) return std::strerror(errno);
  temporary_path_ = std::move(name_template);
  direct_ = false;
  arm_cleanup(temporary_path_);
  return "";
}

bool ReportFile::write(std::string_view text) {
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

std::string ReportFile::finish() {
  if (fd_ < 0) return "not open";
  std::string problem = problem_;
  if (problem.empty() && !direct_) {
    // mkostemp made the file private; a report gets a new file's usual
    // permissions, or those of the file it replaces.
    mode_t mode = static_cast<mode_t>(mode_);
    if (!keep_mode_) {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = static_cast<mode_t>(0666 & ~mask);
    }
    if (::fchmod(fd_, mode) != 0) problem = std::strerror(errno);
  }
  if (::close(fd_) != 0 && problem.empty()) problem = std::strerror(errno);
  fd_ = -1;
  if (direct_ || !problem.empty()) {
    discard();
    return problem;
  }
  if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) {
    problem = std::strerror(errno);
    discard();
    return problem;
  }
  disarm_cleanup();
  temporary_path_.clear();
  return "";
}

void ReportFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_path_.empty()) {
    ::unlink(temporary_path_.c_str());
    disarm_cleanup();
    temporary_path_.clear();
  }
  direct_ = false;
}

}  // namespace app
