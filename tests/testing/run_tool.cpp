// run_tool.cpp - runs the built tool as a separate process and captures what it says.
#include "tests/testing/run_tool.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "tests/testing/recording_file.h"

namespace testing_support {
namespace {

// Opens the terminal's two ends: the master the test reads, the slave the
// tool writes to.
bool open_terminal(int& master, int& slave) {
  // O_NOCTTY, here and on the slave, keeps the terminal from becoming the test process's
  // controlling terminal.
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  // The slave cannot be opened until the master has been granted and unlocked, so this comes
  // before the open below.
  if (grantpt(master) != 0 || unlockpt(master) != 0) return false;
  const char* name = ptsname(master);
  if (name == nullptr) return false;
  slave = open(name, O_RDWR | O_NOCTTY);
  return slave >= 0;
}

// What the master end receives until the slave is closed everywhere.
std::string drain_terminal(int master) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return text;  // EIO: no slave is open any more
    }
  }
}

}  // namespace

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args) {
  return run_tool(binary, args, RunSetup{});
}

ToolRun run_tool(const std::string& binary, const std::vector<std::string>& args,
                 const RunSetup& setup) {
  const TempDir capture;
  const std::string out_path =
      setup.stdout_path.empty() ? capture.file("stdout") : setup.stdout_path;
  const std::string err_path =
      setup.stderr_path.empty() ? capture.file("stderr") : setup.stderr_path;

  // argv points into these strings, so storage must not grow once the pointers are taken. With
  // args {"--raw"}, argv becomes {binary, "--raw", nullptr}; execv needs the closing null.
  std::vector<std::string> storage{binary};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Everything the child needs is opened here: between fork and exec it
  // only moves descriptors.
  ToolRun run;
  const int in_fd = open(setup.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  int out_fd = -1;
  if (setup.stdout_closed_pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return run;
    // Closed before the fork, so the child does not inherit a reading end that would let its
    // writes succeed.
    close(ends[0]);
    out_fd = ends[1];
  } else {
    out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  int master = -1;
  int err_fd = -1;
  if (setup.stderr_terminal) {
    if (!open_terminal(master, err_fd)) return run;
  } else {
    err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  // A failed setup returns the defaults: exit_status -1 and signal 0, with nothing run.
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) return run;

  const pid_t pid = fork();
  if (pid == 0) {
    // The copies dup2 makes do not inherit O_CLOEXEC, so they survive execv. With
    // stderr_to_stdout, descriptors 1 and 2 share one file offset, so neither stream overwrites
    // the other.
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
        dup2(setup.stderr_to_stdout ? out_fd : err_fd, 2) < 0) {
      // _exit skips the parent's exit handlers and buffered output, which fork duplicated. The
      // caller sees 126 for a failed setup step and 127 for a failed execv as ordinary exit
      // statuses.
      _exit(126);
    }
    if (setup.stdin_closed) close(0);
    if (setup.stdout_closed) close(1);
    if (setup.stderr_closed) close(2);
    if (master >= 0) close(master);
    if (setup.address_space_limit != 0) {
      const rlimit limit{setup.address_space_limit, setup.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in_fd);
  close(out_fd);
  // The parent's slave must be closed before draining: while it is open, the master never reports
  // EIO and drain_terminal would not return.
  close(err_fd);
  if (master >= 0) {
    // Drained before waitpid because a terminal buffers only a limited amount: a tool blocked on a
    // full one would never exit.
    run.err = drain_terminal(master);
    close(master);
  }
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  // Read only after the wait, when the tool has finished writing.
  if (!setup.stdout_closed_pipe) run.out = read_file(out_path);
  if (!setup.stderr_terminal) run.err = read_file(err_path);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> split(const std::string& row, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(row);
  while (std::getline(in, field, separator)) fields.push_back(field);
  // getline reports no empty field after a final separator, so it is added here: "a:" gives "a"
  // and "", while "a::b" already gives three fields.
  if (!row.empty() && row.back() == separator) fields.push_back("");
  return fields;
}

std::string without_provenance(const std::string& text) {
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (text.rfind("# stereo-ratio ", 0) != 0 && text.rfind("{\"provenance\":", 0) != 0) return text;
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(end + 1);
}

std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  for (const std::string& directory : split(directories, ':')) {
    // An empty PATH entry means the current directory, so "/bin:" also tries "./" plus the name.
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace testing_support
