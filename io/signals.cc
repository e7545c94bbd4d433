#include "io/signals.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "run/raw_calls.h"

namespace strpack {

namespace {

// The signals that do not end the process by default (they stop it,
// continue it, or are ignored), and SIGKILL, which can be neither held back
// nor caught. Every other signal ends it: the other standard ones and the
// real-time ones.
bool LeftAlone(int sig) {
  switch (sig) {
    // clang-format off
    case SIGCHLD: case SIGCONT: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
    case SIGURG: case SIGWINCH: case SIGKILL:
      // clang-format on
      return true;
    default:
      return false;
  }
}

// The terminating signals, built down from a full set (the C library's
// fill leaves out the signals it keeps for itself) rather than up from an
// empty one: one import fewer (run/raw_calls.h).
void TerminatingSignalSet(sigset_t* set) {
  sigfillset(set);
  for (int sig = 1; sig < NSIG; sig++) {
    if (LeftAlone(sig)) sigdelset(set, sig);
  }
}

// The named temporary that the handlers remove. Only changed while the
// terminating signals are blocked, so a handler never sees half of it.
struct NamedTempWatch {
  volatile sig_atomic_t active = 0;
  int dir_fd = -1;
  char name[256] = {};
  struct sigaction previous[NSIG];
  bool watched[NSIG] = {};  // previous[sig] holds its handling
};
NamedTempWatch g_watch;

// signal(), made with sigaction: one import fewer (run/raw_calls.h).
void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigaction(sig, &action, nullptr);
}

void RemoveNamedTempAndDie(int sig) {
  if (g_watch.active) unlinkat(g_watch.dir_fd, g_watch.name, 0);
  SetHandler(sig, SIG_DFL);
  raw::Kill(sig);  // delivered when the handler returns
}

}  // namespace

void BlockTerminatingSignals(sigset_t* previous) {
  sigset_t set;
  TerminatingSignalSet(&set);
  sigprocmask(SIG_BLOCK, &set, previous);
}

void RestoreSignalMask(const sigset_t& previous) { sigprocmask(SIG_SETMASK, &previous, nullptr); }

void WatchNamedTemp(int dir_fd, const std::string& name) {
  g_watch.dir_fd = dir_fd;
  const size_t n = std::min(name.size(), sizeof g_watch.name - 1);
  memcpy(g_watch.name, name.data(), n);
  g_watch.name[n] = '\0';
  struct sigaction action = {};
  action.sa_handler = RemoveNamedTempAndDie;
  TerminatingSignalSet(&action.sa_mask);
  // The C library refuses the signals it keeps for itself.
  for (int sig = 1; sig < NSIG; sig++) {
    g_watch.watched[sig] = !LeftAlone(sig) && sigaction(sig, nullptr, &g_watch.previous[sig]) == 0;
    if (g_watch.watched[sig] && g_watch.previous[sig].sa_handler != SIG_IGN) {
      sigaction(sig, &action, nullptr);
    }
  }
  g_watch.active = 1;
}

bool WatchingNamedTemp() { return g_watch.active != 0; }

void UnwatchNamedTemp() {
  if (!g_watch.active) return;
  g_watch.active = 0;
  for (int sig = 1; sig < NSIG; sig++) {
    if (g_watch.watched[sig]) sigaction(sig, &g_watch.previous[sig], nullptr);
  }
}

}  // namespace strpack
