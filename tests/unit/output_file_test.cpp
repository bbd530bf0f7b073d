// output_file_test.cpp - what an interrupted --report or --timeline file leaves: a signal, or
// memory running out, in a process of its own.
#include "app/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/out_of_memory.h"
#include "tests/testing/recording_file.h"

namespace {

using app::OutputFile;
using app::Replaceable;
using app::Temporary;
using testing_support::read_file;
using testing_support::TempDir;

std::vector<std::string> listing(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Whether the file system under directory offers files without a name that
// /proc lets the process link (else OutputFile writes a named one).
bool unnamed_offered(const std::string& directory) {
#ifdef O_TMPFILE
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat link {};
  const bool linkable = lstat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &link) == 0;
  close(fd);
  return linkable;
#else
  static_cast<void>(directory);
  return false;
#endif
}

// Runs what in a child process whose stderr goes to err_path; its wait status.
int in_child(const std::function<void()>& what, const std::string& err_path) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(120);
    what();
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// A signal that ends the run takes the unfinished file with it; one the caller
// ignores (nohup leaves SIGHUP ignored) stays ignored: the run goes on, its
// file is put in place, and the caller's choice is still in force after.
TEST(OutputFile, ASignalRemovesTheUnfinishedFileUnlessTheCallerIgnoresIt) {
  struct Case {
    const char* what;
    int signal;
    bool ignored;
    Temporary temporary;
  };
  const Case kCases[] = {
      {"SIGINT", SIGINT, false, Temporary::kNamed},
      {"SIGTERM", SIGTERM, false, Temporary::kNamed},
      {"SIGHUP", SIGHUP, false, Temporary::kNamed},
      {"SIGHUP, ignored", SIGHUP, true, Temporary::kNamed},
      {"SIGTERM, ignored", SIGTERM, true, Temporary::kNamed},
      {"SIGHUP, ignored, unnamed", SIGHUP, true, Temporary::kUnnamedWhereOffered},
      // No handler runs, and an unnamed file needs none.
      {"SIGKILL, unnamed", SIGKILL, false, Temporary::kUnnamedWhereOffered},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const TempDir errors;
    const std::string path = dir.file("r.html");
    const int status = in_child(
        [&] {
          if (c.ignored) std::signal(c.signal, SIG_IGN);
          OutputFile file;
          if (!file.open(path, Replaceable::kAnyFile, c.temporary).empty()) _exit(121);
          file.write("a page");
          raise(c.signal);
          if (!file.finish().empty()) _exit(122);
          struct sigaction now {};
          sigaction(c.signal, nullptr, &now);
          if (now.sa_handler != (c.ignored ? SIG_IGN : SIG_DFL)) _exit(123);
        },
        errors.file("stderr"));
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"r.html"});
      EXPECT_EQ(read_file(path), "a page");
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    if (c.signal == SIGKILL && !unnamed_offered(dir.path())) {
      std::printf("note: no file without a name here: a killed run leaves its named file\n");
      continue;
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{});
  }
}

// When memory runs out where the runtime cannot unwind (it ends in its
// terminate handler), the process ends at once: the message names the file
// being measured, and the unfinished file goes with it.
TEST(OutputFile, RunningOutOfMemoryRemovesTheUnfinishedFileAndNamesTheFileMeasured) {
  for (const Temporary temporary : {Temporary::kNamed, Temporary::kUnnamedWhereOffered}) {
    SCOPED_TRACE(temporary == Temporary::kNamed ? "named" : "unnamed");
    const TempDir dir;
    const TempDir errors;
    const std::string measured = "take.wav";
    const int status = in_child(
        [&] {
          OutputFile file;
          if (!file.open(dir.file("r.html"), Replaceable::kAnyFile, temporary).empty()) {
            _exit(121);
          }
          file.write("a page");
          const app::MemoryContext context(measured);
          app::exit_out_of_memory();
        },
        errors.file("stderr"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 71) << status;
    EXPECT_EQ(read_file(errors.file("stderr")), "stereo-ratio: take.wav: out of memory\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
