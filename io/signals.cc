#include "io/signals.h"

#include <unistd.h>

#include <cstdio>

namespace strpack {

namespace {

bool EndsProcessByDefault(int sig) {
  switch (sig) {
    // clang-format off
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT:
    case SIGBUS: case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE:
    case SIGALRM: case SIGTERM: case SIGSTKFLT: case SIGXCPU: case SIGXFSZ: case SIGVTALRM:
    case SIGPROF: case SIGIO: case SIGPWR: case SIGSYS:
      // clang-format on
      return true;
    default:
      return sig >= SIGRTMIN && sig <= SIGRTMAX;
  }
}

void TerminatingSignalSet(sigset_t* set) {
  sigemptyset(set);
  for (int sig = 1; sig < NSIG; sig++) {
    if (EndsProcessByDefault(sig)) sigaddset(set, sig);
  }
}

// The named temporary that the handlers remove. Only changed while the
// terminating signals are blocked, so a handler never sees half of it.
struct NamedTempWatch {
  volatile sig_atomic_t active = 0;
  int dir_fd = -1;
  char name[256] = {};
  struct sigaction previous[NSIG];
};
NamedTempWatch g_watch;

void RemoveNamedTempAndDie(int sig) {
  if (g_watch.active) unlinkat(g_watch.dir_fd, g_watch.name, 0);
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns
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
  snprintf(g_watch.name, sizeof g_watch.name, "%s", name.c_str());
  struct sigaction action = {};
  action.sa_handler = RemoveNamedTempAndDie;
  TerminatingSignalSet(&action.sa_mask);
  for (int sig = 1; sig < NSIG; sig++) {
    if (!EndsProcessByDefault(sig)) continue;
    sigaction(sig, nullptr, &g_watch.previous[sig]);
    if (g_watch.previous[sig].sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }
  g_watch.active = 1;
}

bool WatchingNamedTemp() { return g_watch.active != 0; }

void UnwatchNamedTemp() {
  if (!g_watch.active) return;
  g_watch.active = 0;
  for (int sig = 1; sig < NSIG; sig++) {
    if (EndsProcessByDefault(sig)) sigaction(sig, &g_watch.previous[sig], nullptr);
  }
}

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace strpack
