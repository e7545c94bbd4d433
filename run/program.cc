#include "run/program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sys.h"
#include "run/raw_calls.h"

namespace strpack {

namespace {

// Which of descriptors 0 to 2 were closed at the start, and hold /dev/null;
// whether any was.
bool g_closed_at_start[3] = {};
bool g_any_closed_at_start = false;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Returns
// false, errno set, when one cannot be opened.
bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (raw::Fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    g_closed_at_start[fd] = true;
    g_any_closed_at_start = true;
    // The lower descriptors are open, so this one is the lowest free.
    const int got = openat(AT_FDCWD, "/dev/null", O_RDONLY | O_NOCTTY);
    if (got < 0) return false;
    if (got != fd) {
      close(got);
      errno = EBADF;
      return false;
    }
  }
  return true;
}

}  // namespace

bool StartProgram() {
  IgnoreFileSizeSignal();
  if (OpenStandardDescriptors()) return true;
  fprintf(stderr, "%s\n", ErrorReport("/dev/null").c_str());
  return false;
}

bool AnyClosedAtStart() { return g_any_closed_at_start; }

bool ClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && g_closed_at_start[fd]; }

void IgnoreFileSizeSignal() {
  struct sigaction action = {};  // an empty mask, with no call to make it
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, nullptr);
}

int FinishProgram(int status) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "standard output: %s\n", strerror(errno));
  return 255;
}

}  // namespace strpack
