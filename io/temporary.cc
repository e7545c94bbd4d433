#include "io/temporary.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "io/signals.h"
#include "run/raw_calls.h"

namespace strpack {

namespace {

// Tries at a temporary name before giving up.
constexpr unsigned kTempNameTries = 100;

// The seconds since the epoch.
unsigned long SecondsNow() {
  struct timespec now;
  raw::ClockRealtime(&now);
  return static_cast<unsigned long>(now.tv_sec);
}

// `n` in lowercase hexadecimal digits.
std::string Hex(unsigned long n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[n % 16]);
    n /= 16;
  } while (n != 0);
  return digits;
}

// A name for a temporary file beside the target, ".NAME.tmpPID.TIME.ATTEMPT"
// with the time in hexadecimal. Only the start of a long target name is
// used, to stay within the length limit of one name.
std::string TempName(const std::string& base, unsigned attempt) {
  std::string name = ".";
  name.append(base, 0, 100);
  return name + ".tmp" + std::to_string(raw::Getpid()) + "." + Hex(SecondsNow()) + "." +
         std::to_string(attempt);
}

// For file systems without O_TMPFILE: a file only its owner can open, which
// the terminating signals remove.
bool CreateNamedTemp(Output* out) {
  OutputTarget* const target = &out->target;
  sigset_t previous;
  BlockTerminatingSignals(&previous);
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < kTempNameTries && error == EEXIST; attempt++) {
    const std::string temp = TempName(target->base, attempt);
    out->fd = openat(target->dir_fd, temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (out->fd >= 0) {
      target->kind = OutputKind::kNamedTemp;
      target->temp_name = temp;
      WatchNamedTemp(target->dir_fd, temp);
      error = 0;
    } else {
      error = errno;
    }
  }
  RestoreSignalMask(previous);
  errno = error;
  return error == 0;
}

}  // namespace

int OpenUnnamedFile(int dir_fd, const char* path, int access, mode_t mode, bool* named_instead) {
  const int fd = openat(dir_fd, path, O_TMPFILE | access | O_CLOEXEC, mode);
  *named_instead = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  return fd;
}

bool CreateTemp(Output* out) {
  // An unnamed file takes the mode of a new file; nobody can open it.
  bool named_instead = false;
  out->fd = OpenUnnamedFile(out->target.dir_fd, ".", O_WRONLY, 0666, &named_instead);
  if (out->fd >= 0) {
    out->target.kind = OutputKind::kUnnamedTemp;
    return true;
  }
  return named_instead && CreateNamedTemp(out);
}

bool LinkOpenFile(const Output& out, const char* name) {
  // AT_EMPTY_PATH needs a privilege that /proc's link does not.
  if (linkat(out.fd, "", out.target.dir_fd, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  const std::string proc_path = "/proc/self/fd/" + std::to_string(out.fd);
  return linkat(AT_FDCWD, proc_path.c_str(), out.target.dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

bool NameUnnamedTemp(Output* out) {
  for (unsigned attempt = 0; attempt < kTempNameTries; attempt++) {
    const std::string temp = TempName(out->target.base, attempt);
    if (LinkOpenFile(*out, temp.c_str())) {
      out->target.temp_name = temp;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace strpack
