#include "io/replace.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sys.h"
#include "io/metadata.h"
#include "io/preallocation.h"
#include "io/signals.h"
#include "io/target.h"
#include "io/temporary.h"

namespace strpack {

namespace {

void CloseDescriptor(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A device, a FIFO, or a file behind a /proc link that is not one of ours.
// Not truncated: a regular file is cut to its new length at the commit. What
// the open finds must be what the look found: a regular file that another
// process put in place of a device or FIFO meanwhile is not written into.
bool OpenDirect(const Place& place, Output* out, std::string* err) {
  out->target.kind = OutputKind::kDirectOpen;
  if (!place.proc_link && !CheckFifoWritable(place, out->name, err)) return false;
  const char* const path = place.path.c_str();
  out->fd = place.proc_link
                ? openat(place.dir_fd, path, O_WRONLY | O_CLOEXEC | O_NOCTTY)
                : openat(place.dir_fd, path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (out->fd < 0) {
    *err = !place.proc_link && errno == ELOOP ? ChangedTargetMessage(out->name)
                                              : ErrorReport(out->name);
    return false;
  }
  struct stat st;
  if (!place.proc_link && (fstat(out->fd, &st) != 0 || !SameFile(st, place.st))) {
    *err = ChangedTargetMessage(out->name);
    CloseDescriptor(&out->fd);
    return false;
  }
  return true;
}

// Opens the directory of the target and the target itself, which must be
// writable: a direct open would have been refused too. One look at the
// directory's file system tells whether it is /proc and whether reserving
// space pays there. *moved tells whether the target found when the name was
// resolved has gone or become a symbolic link since.
bool OpenTargetAndDir(const Place& place, Output* out, bool* moved, std::string* err) {
  OutputTarget* const target = &out->target;
  const std::string dir = DirName(place.path);
  target->base = BaseName(place.path);
  target->shown_dir = ShownDir(place.shown);
  target->dir_fd =
      openat(place.dir_fd, dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (target->dir_fd < 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  struct statfs fs;
  const bool fs_known = fstatfs(target->dir_fd, &fs) == 0;
  target->reserve_pays = fs_known && PreallocationPays(fs);
  if (!place.exists) {
    if (fs_known && fs.f_type == PROC_SUPER_MAGIC) {
      *err = ErrorMessage(out->name, ENOENT);  // a descriptor that is not open
      return false;
    }
    return true;
  }
  target->old_fd = openat(target->dir_fd, target->base.c_str(),
                          O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (target->old_fd < 0) {
    *moved = errno == ENOENT || ChangedKind(errno);
    *err = ErrorReport(out->name);
    return false;
  }
  return true;
}

// The report of a temporary file that could not be created. When the target
// exists and was writable, a permission error is the directory's.
std::string TempError(const Place& place, const Output& out, int error) {
  if (place.exists && (error == EACCES || error == EPERM)) {
    return out.name + ": cannot create a temporary file in " + ShownDir(place.shown) + ": " +
           strerror(error);
  }
  return ErrorMessage(out.name, error);
}

bool OpenReplacement(const Place& place, Output* out, bool* moved, std::string* err) {
  if (!OpenTargetAndDir(place, out, moved, err) ||
      (place.exists && !CheckReplaceable(out->target.dir_fd, out->target.old_fd, out->name,
                                         out->target.shown_dir, err))) {
    return false;
  }
  if (CreateTemp(out)) return true;
  *err = TempError(place, *out, errno);
  return false;
}

bool OpenPlace(const Place& place, Output* out, bool* moved, std::string* err) {
  if (place.proc_link) {
    // /dev/stdout and its kind name a descriptor already open: write through
    // it, at its offset and with its O_APPEND. Opening the file again would
    // write from offset 0 and truncate what the redirection kept.
    const int own = OwnDescriptor(place);
    if (own < 0) return OpenDirect(place, out, err);
    out->target.kind = OutputKind::kDescriptor;
    out->fd = own;
    return true;
  }
  if (place.exists && !S_ISREG(place.st.st_mode)) return OpenDirect(place, out, err);
  return OpenReplacement(place, out, moved, err);
}

bool OpenNamed(const std::string& name, const ResolvedName& resolved, Output* out, bool* moved,
               std::string* err) {
  if (name.empty()) {
    *err = ErrorMessage(name, ENOENT);
    return false;
  }
  if (!resolved.ok) {
    *err = resolved.err;
    return false;
  }
  return OpenPlace(resolved.place, out, moved, err);
}

}  // namespace

bool OpenOutput(const std::string& name, Output* out, std::string* err) {
  ResolvedName resolved;
  if (!name.empty()) ResolveName(name, &resolved);
  return OpenResolvedOutput(name, &resolved, out, err);
}

bool OpenResolvedOutput(const std::string& name, ResolvedName* resolved, Output* out,
                        std::string* err) {
  *out = Output();
  out->name = name;
  // Allocated first: a failed allocation leaves nothing behind.
  StartOutputBuffer(out);
  bool moved = false;
  bool ok = OpenNamed(name, *resolved, out, &moved, err);
  if (!ok && moved) {
    // Looked up again, once, as it is now.
    AbortOutput(out);
    out->target = OutputTarget();
    ResolveName(name, resolved);
    moved = false;
    ok = OpenNamed(name, *resolved, out, &moved, err);
    // A name that keeps changing what it holds is left to whoever changes it.
    if (!ok && moved) *err = ChangedTargetMessage(name);
  }
  LeavePlace(&resolved->place);
  if (!ok) AbortOutput(out);
  return ok;
}

bool PreallocateOutput(Output* out, uint64_t size, std::string* err) {
  const OutputKind kind = out->target.kind;
  const bool temporary = kind == OutputKind::kUnnamedTemp || kind == OutputKind::kNamedTemp;
  if (!temporary || size == 0 || size > static_cast<uint64_t>(INT64_MAX) ||
      !out->target.reserve_pays) {
    return true;
  }
  int rc;
  do {
    rc = fallocate(out->fd, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    out->target.reserved = size;
    return true;
  }
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
    *err = ErrorReport(out->name);
    return false;
  }
  // EOPNOTSUPP and its kind: the writes allocate as they go, and report any
  // real fault themselves.
  return true;
}

void AbortOutput(Output* out) {
  OutputTarget* const target = &out->target;
  if (target->kind != OutputKind::kDescriptor) CloseDescriptor(&out->fd);
  out->fd = -1;
  const bool named = target->kind == OutputKind::kNamedTemp;
  if (!target->temp_name.empty() || (named && WatchingNamedTemp())) {
    sigset_t previous;
    BlockTerminatingSignals(&previous);
    if (!target->temp_name.empty()) unlinkat(target->dir_fd, target->temp_name.c_str(), 0);
    target->temp_name.clear();
    if (named) UnwatchNamedTemp();
    RestoreSignalMask(previous);
  }
  CloseDescriptor(&target->old_fd);
  CloseDescriptor(&target->dir_fd);
}

}  // namespace strpack
