// unfinished_files.cpp - the output files not yet put in place, removed when a signal ends the
// run or memory runs out, so that no half-written file is left behind.
#include "app/output/unfinished_files.h"

#include <unistd.h>

#include <csignal>
#include <iterator>

namespace app::output {
namespace {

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

}  // namespace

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

void remove_unfinished_outputs() {
  for (const Unfinished& file : g_unfinished) {
    if (file.armed != 0) unlink(file.path);
  }
}

}  // namespace app::output
