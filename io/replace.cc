#include "io/replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

// ---------------------------------------------------------------------------
// Opening.

// A device, a FIFO, or a file behind a /proc link that is not one of ours.
// Not truncated: a regular file is cut to its new length at the commit.
bool OpenDirect(const Place& place, Output* out, std::string* err) {
  out->target.kind = OutputKind::kDirectOpen;
  out->fd = openat(place.dir_fd, place.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (out->fd < 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  return true;
}

// Opens the directory of the target and the target itself, which must be
// writable: a direct open would have been refused too.
bool OpenTargetAndDir(const Place& place, Output* out, std::string* err) {
  OutputTarget* const target = &out->target;
  const std::string dir = DirName(place.path);
  target->base = BaseName(place.path);
  target->dir_fd = openat(place.dir_fd, dir.empty() ? "." : dir.c_str(),
                          O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (target->dir_fd < 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  if (!place.exists) {
    bool in_proc = false;
    if (InProc(target->dir_fd, "", &in_proc) && in_proc) {
      *err = ErrorMessage(out->name, ENOENT);  // a descriptor that is not open
      return false;
    }
    return true;
  }
  target->old_fd = openat(target->dir_fd, target->base.c_str(),
                          O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (target->old_fd < 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  return true;
}

// Refuses, before anything is written, a target that a rename cannot
// replace: a mount point, another user's file in a sticky directory.
bool CheckReplaceable(const Place& place, const Output& out, std::string* err) {
  struct stat dir_st, old_st;
  struct statx sx;
  if (fstat(out.target.dir_fd, &dir_st) != 0 || fstat(out.target.old_fd, &old_st) != 0 ||
      statx(out.target.old_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) {
    *err = ErrorReport(out.name);
    return false;
  }
  const bool mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                          (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  if (mount_root || old_st.st_dev != dir_st.st_dev) {
    *err = out.name + ": cannot replace a mount point: " + strerror(EBUSY);
    return false;
  }
  const uid_t me = geteuid();
  if ((dir_st.st_mode & S_ISVTX) != 0 && me != 0 && old_st.st_uid != me &&
      dir_st.st_uid != me) {
    *err = out.name + ": cannot replace another user's file in the sticky directory " +
           ShownDir(place.shown) + ": " + strerror(EPERM);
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

bool OpenReplacement(const Place& place, Output* out, std::string* err) {
  if (!OpenTargetAndDir(place, out, err) ||
      (place.exists && !CheckReplaceable(place, *out, err))) {
    return false;
  }
  if (CreateTemp(out)) return true;
  *err = TempError(place, *out, errno);
  return false;
}

bool OpenPlace(const Place& place, Output* out, std::string* err) {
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
  return OpenReplacement(place, out, err);
}

// ---------------------------------------------------------------------------
// Committing.

// Set last, just before the rename: until then only the owner can open a
// named temporary.
bool SetFinalMetadata(const Output& out, std::string* err) {
  if (out.target.old_fd >= 0) return CopyMetadata(out.target.old_fd, out.fd, out.name, err);
  return out.target.kind != OutputKind::kNamedTemp || SetNewFileMode(out.fd, out.name, err);
}

bool CloseOutputFd(Output* out, std::string* err) {
  const int fd = out->fd;
  out->fd = -1;
  if (close(fd) != 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  return true;
}

// A regular file written directly, or a temporary reserved beyond what was
// written, loses what lies past the new end.
bool CutToWritten(const Output& out, std::string* err) {
  struct stat st;
  if (fstat(out.fd, &st) != 0) {
    *err = ErrorReport(out.name);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return true;
  const off_t end = lseek(out.fd, 0, SEEK_CUR);
  if (end < 0 || (end < st.st_size && ftruncate(out.fd, end) != 0)) {
    *err = ErrorReport(out.name);
    return false;
  }
  return true;
}

// The report of a target name that did not exist when the output was opened
// and does now: another process made it, and what it made stays.
std::string AppearedMessage(const Output& out) {
  return out.name + ": appeared while the output was being written; left as it is";
}

// Renames the named temporary to the target's name. Where there was no
// target at the open, a name that appeared since is not replaced, where the
// file system can tell (RENAME_NOREPLACE).
bool RenameOverTarget(Output* out, std::string* err) {
  OutputTarget* const target = &out->target;
  const char* const temp = target->temp_name.c_str();
  const char* const base = target->base.c_str();
  int rc = -1;
  if (target->old_fd < 0) {
    rc = renameat2(target->dir_fd, temp, target->dir_fd, base, RENAME_NOREPLACE);
    if (rc != 0 && errno == EEXIST) {
      *err = AppearedMessage(*out);
      return false;
    }
  }
  if (rc != 0 && (target->old_fd >= 0 || errno == EINVAL || errno == ENOSYS)) {
    rc = renameat(target->dir_fd, temp, target->dir_fd, base);
  }
  if (rc != 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  target->temp_name.clear();
  return true;
}

// Where there was no target when the output was opened, tries to commit a
// file with no name by giving it the target's name itself: linkat never
// replaces a name, so one that appeared since makes it fail, and the run
// then fails with the name left as it is. Saves the temporary name, the
// rename and the signal mask. Returns whether it committed or failed for
// good, the outcome in *ok; false when the link could not be made for another
// reason, for the caller to go on with a temporary name. A failure to close
// the file takes the name away again, if it is still the file's.
bool CommitByLinkingAsTarget(Output* out, bool* ok, std::string* err) {
  if (out->target.kind != OutputKind::kUnnamedTemp || out->target.old_fd >= 0) return false;
  const char* const base = out->target.base.c_str();
  if (!LinkOpenFile(*out, base)) {
    if (errno != EEXIST) return false;
    *ok = false;
    *err = AppearedMessage(*out);
    AbortOutput(out);
    return true;
  }
  struct stat ours;
  const bool known = fstat(out->fd, &ours) == 0;
  *ok = CloseOutputFd(out, err);
  struct stat named;
  if (!*ok && known &&
      fstatat(out->target.dir_fd, base, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == ours.st_dev && named.st_ino == ours.st_ino) {
    unlinkat(out->target.dir_fd, base, 0);
  }
  AbortOutput(out);
  return true;
}

// Before the new file replaces an old one, its data reach the disk: a
// rename that a power cut keeps, over data that it does not, would leave
// neither file. A new name puts nothing old at risk, and is not synced.
bool SyncBeforeReplacing(const Output& out, std::string* err) {
  if (out.target.old_fd < 0) return true;
  int rc;
  do {
    rc = fsync(out.fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *err = ErrorReport(out.name);
    return false;
  }
  return true;
}

// From the moment the temporary has a name until the rename has returned,
// the terminating signals wait: they can leave neither a name nor a half
// done rename. On failure the temporary is gone before they are let through.
bool PutInPlace(Output* out, std::string* err) {
  if (!SetFinalMetadata(*out, err)) return false;
  bool linked_ok = false;
  if (CommitByLinkingAsTarget(out, &linked_ok, err)) return linked_ok;
  if (!SyncBeforeReplacing(*out, err)) return false;
  sigset_t previous;
  BlockTerminatingSignals(&previous);
  bool ok = true;
  if (out->target.kind == OutputKind::kUnnamedTemp && !NameUnnamedTemp(out)) {
    *err = ErrorReport(out->name);
    ok = false;
  }
  ok = ok && CloseOutputFd(out, err) && RenameOverTarget(out, err);
  AbortOutput(out);  // removes a temporary left by a failure; closes the rest
  RestoreSignalMask(previous);
  return ok;
}

}  // namespace

bool OpenOutput(const std::string& name, Output* out, std::string* err) {
  *out = Output();
  out->name = name;
  // Allocated first: a failed allocation leaves nothing behind.
  StartOutputBuffer(out);
  if (name.empty()) {
    *err = ErrorMessage(name, ENOENT);
    return false;
  }
  Place place;
  const bool ok = ResolveTarget(name, &place, err) && OpenPlace(place, out, err);
  LeavePlace(&place);
  if (!ok) AbortOutput(out);
  return ok;
}

bool PreallocateOutput(Output* out, uint64_t size, std::string* err) {
  const OutputKind kind = out->target.kind;
  const bool temporary = kind == OutputKind::kUnnamedTemp || kind == OutputKind::kNamedTemp;
  if (!temporary || size == 0 || size > static_cast<uint64_t>(INT64_MAX) ||
      !PreallocationPays(out->fd)) {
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

bool CommitOutput(Output* out, std::string* err) {
  bool ok = DrainOutput(out, err);
  if (ok) {
    switch (out->target.kind) {
      case OutputKind::kDescriptor:
        out->fd = -1;  // not ours to close
        break;
      case OutputKind::kDirectOpen:
        ok = CutToWritten(*out, err) && CloseOutputFd(out, err);
        break;
      case OutputKind::kUnnamedTemp:
      case OutputKind::kNamedTemp:
        // A temporary written from its start is as long as what was
        // written unless the reservation was longer.
        ok = (out->target.reserved <= out->written || CutToWritten(*out, err)) &&
             PutInPlace(out, err);
        break;
    }
  }
  AbortOutput(out);
  return ok;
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
