#include "io/commit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/sys.h"
#include "io/metadata.h"
#include "io/replace.h"
#include "io/signals.h"
#include "io/target.h"
#include "io/temporary.h"

namespace strpack {

namespace {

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

// The report of a name that appeared where there was no target, and stays.
std::string AppearedMessage(const Output& out) {
  return out.name + ": appeared while the output was being written; left as it is";
}

// A target name that did not exist when the output was opened, and that
// another process made since, becomes the target as if it had been there:
// a regular file is replaced, keeping its metadata, once the checks of an
// existing target pass; anything else is left as it is.
bool TakeAppearedTarget(Output* out, std::string* err) {
  OutputTarget* const target = &out->target;
  struct stat st;
  if (fstatat(target->dir_fd, target->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;  // gone again: a new name after all
    *err = ErrorReport(out->name);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = AppearedMessage(*out);
    return false;
  }
  target->old_fd = openat(target->dir_fd, target->base.c_str(),
                          O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (target->old_fd < 0) {
    if (errno == ENOENT) return true;
    // Made something else again since the look: not a regular file either.
    *err = ChangedKind(errno) ? AppearedMessage(*out) : ErrorReport(out->name);
    return false;
  }
  return CheckReplaceable(target->dir_fd, target->old_fd, out->name, target->shown_dir, err);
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

// Where there was no target when the output was opened, commits a file with
// no name by giving it the target's name itself: linkat never replaces a
// name. Saves the temporary name, the rename and the signal mask. Returns
// whether it committed or failed for good, the outcome in *ok; false when it
// did not apply, or a name appeared meanwhile (then taken as the target), for
// the caller to go on. A failure to close the file takes the name away again,
// if it is still the file's.
bool CommitByLinkingAsTarget(Output* out, bool* ok, std::string* err) {
  if (out->target.kind != OutputKind::kUnnamedTemp || out->target.old_fd >= 0) return false;
  const char* const base = out->target.base.c_str();
  if (!LinkOpenFile(*out, base)) {
    if (errno != EEXIST) return false;
    if (TakeAppearedTarget(out, err)) return false;
    *ok = false;
    return true;
  }
  struct stat ours;
  const bool known = fstat(out->fd, &ours) == 0;
  *ok = CloseOutputFd(out, err);
  struct stat named;
  if (!*ok && known && fstatat(out->target.dir_fd, base, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(named, ours)) {
    unlinkat(out->target.dir_fd, base, 0);
  }
  AbortOutput(out);
  return true;
}

// Opens again the temporary that was closed for the rename, for a target that
// appeared at the rename: its metadata and its sync come first.
bool ReopenTemp(Output* out, const struct stat& closed, std::string* err) {
  const OutputTarget& target = out->target;
  out->fd = openat(target.dir_fd, target.temp_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (out->fd < 0 || fstat(out->fd, &st) != 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  if (!SameFile(st, closed)) {
    *err = ErrorMessage(out->name, ESTALE);
    return false;
  }
  return true;
}

// After the exchange back, the temporary's name should hold the finished
// file (`finished`), which is removed. Anything else there, another process
// moved in while the names were exchanged (the old target, a file it saved,
// a folder): it is not ours and stays, and the report says where. Returns the
// report. The name is looked at once and removed at once after, as no call
// removes a name only if it still holds a given file.
std::string LeaveWhatIsNotOurs(Output* out, const struct stat& finished) {
  OutputTarget* const target = &out->target;
  const char* const temp = target->temp_name.c_str();
  struct stat st;
  bool cleared;
  if (fstatat(target->dir_fd, temp, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    cleared = errno == ENOENT;
  } else {
    // A name that became a folder since the look is not removed either.
    cleared = SameFile(st, finished) && (unlinkat(target->dir_fd, temp, 0) == 0 || errno == ENOENT);
  }
  std::string report = ChangedTargetMessage(out->name);
  if (!cleared) {
    report += "; what another process moved in place of the output is left as " +
              target->shown_dir + target->temp_name;
  }
  target->temp_name.clear();  // what stays there is not AbortOutput's to remove
  return report;
}

// Renames the temporary, the finished file `finished`, over the target that
// was checked. Where the file system can, the two are exchanged, and what the
// target's name held at that moment is looked at: the file that was checked
// goes away; anything else, which another process put there at the last
// moment (a symbolic link, say), is exchanged back and stays. Elsewhere a
// plain rename replaces whatever the name holds.
bool ReplaceCheckedTarget(Output* out, const struct stat& finished, std::string* err) {
  OutputTarget* const target = &out->target;
  const char* const temp = target->temp_name.c_str();
  const char* const base = target->base.c_str();
  if (renameat2(target->dir_fd, temp, target->dir_fd, base, RENAME_EXCHANGE) != 0) {
    if ((errno != EINVAL && errno != ENOSYS) ||
        renameat2(target->dir_fd, temp, target->dir_fd, base, 0) != 0) {
      *err = ErrorReport(out->name);
      return false;
    }
    target->temp_name.clear();
    return true;
  }
  struct stat was, checked;
  if (fstatat(target->dir_fd, temp, &was, AT_SYMLINK_NOFOLLOW) == 0 &&
      fstat(target->old_fd, &checked) == 0 && SameFile(was, checked)) {
    unlinkat(target->dir_fd, temp, 0);
    target->temp_name.clear();
    return true;
  }
  if (renameat2(target->dir_fd, temp, target->dir_fd, base, RENAME_EXCHANGE) != 0) {
    // The data file holds the name and the other file the temporary's:
    // neither is removed.
    *err = ErrorReport(out->name);
    target->temp_name.clear();
    return false;
  }
  *err = LeaveWhatIsNotOurs(out, finished);
  return false;
}

// Tries at a rename over a name that keeps appearing and going.
constexpr int kRenameTries = 3;

// Renames the named temporary, closed, to the target's name. Where there was
// no target, a name that appears at the last moment is not replaced blindly
// (where the file system can tell, RENAME_NOREPLACE): it becomes the target,
// as one that appeared earlier does, and the rename goes on as over an
// existing target.
bool RenameOverTarget(Output* out, const struct stat& temp_st, std::string* err) {
  OutputTarget* const target = &out->target;
  for (int tries = 0; target->old_fd < 0; tries++) {
    const char* const temp = target->temp_name.c_str();
    const char* const base = target->base.c_str();
    int rc = renameat2(target->dir_fd, temp, target->dir_fd, base, RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = renameat2(target->dir_fd, temp, target->dir_fd, base, 0);
    }
    if (rc == 0) {
      target->temp_name.clear();
      return true;
    }
    if (errno != EEXIST) {
      *err = ErrorReport(out->name);
      return false;
    }
    if (tries == kRenameTries) {
      *err = AppearedMessage(*out);
      return false;
    }
    if (!ReopenTemp(out, temp_st, err) || !TakeAppearedTarget(out, err) ||
        (target->old_fd >= 0 &&
         (!SetFinalMetadata(*out, err) || !SyncBeforeReplacing(*out, err))) ||
        !CloseOutputFd(out, err)) {
      return false;
    }
  }
  return ReplaceCheckedTarget(out, temp_st, err);
}

// From the moment the temporary has a name until the rename has returned,
// the terminating signals wait: they can leave neither a name nor a half
// done rename. On failure the temporary is gone before they are let through.
bool PutInPlace(Output* out, std::string* err) {
  OutputTarget* const target = &out->target;
  const bool was_new = target->old_fd < 0;
  if (!SetFinalMetadata(*out, err)) return false;
  bool linked_ok = false;
  if (CommitByLinkingAsTarget(out, &linked_ok, err)) return linked_ok;
  // A named temporary's target may have appeared too.
  if (was_new && target->old_fd < 0 && target->kind == OutputKind::kNamedTemp &&
      !TakeAppearedTarget(out, err)) {
    return false;
  }
  // A target that appeared takes its metadata, and is synced over.
  if (was_new && target->old_fd >= 0 &&
      (!SetFinalMetadata(*out, err) || !SyncBeforeReplacing(*out, err))) {
    return false;
  }
  struct stat temp_st;
  if (fstat(out->fd, &temp_st) != 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  sigset_t previous;
  BlockTerminatingSignals(&previous);
  bool ok = true;
  if (target->kind == OutputKind::kUnnamedTemp && !NameUnnamedTemp(out)) {
    *err = ErrorReport(out->name);
    ok = false;
  }
  ok = ok && CloseOutputFd(out, err) && RenameOverTarget(out, temp_st, err);
  AbortOutput(out);  // removes a temporary left by a failure; closes the rest
  RestoreSignalMask(previous);
  return ok;
}

}  // namespace

bool FinishOutput(Output* out, std::string* err) {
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
             SyncBeforeReplacing(*out, err);
        break;
    }
  }
  if (!ok) AbortOutput(out);
  return ok;
}

bool PlaceOutput(Output* out, std::string* err) {
  const OutputKind kind = out->target.kind;
  const bool ok =
      (kind != OutputKind::kUnnamedTemp && kind != OutputKind::kNamedTemp) || PutInPlace(out, err);
  AbortOutput(out);
  return ok;
}

bool CommitOutput(Output* out, std::string* err) {
  return FinishOutput(out, err) && PlaceOutput(out, err);
}

}  // namespace strpack
