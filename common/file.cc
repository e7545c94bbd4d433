#include "common/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace strpack {

namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

// Tries at a temporary name before giving up.
constexpr unsigned kTempNameTries = 100;

// The directory part of `path`, with its trailing slash; "" for a bare name.
std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `path` without its directory part.
std::string BaseName(const std::string& path) { return path.substr(DirName(path).size()); }

// The directory of `path` as a message shows it.
std::string ShownDir(const std::string& path) {
  const std::string dir = DirName(path);
  return dir.empty() ? "./" : dir;
}

std::string ErrorText(const std::string& name, int error) {
  return name + ": " + strerror(error);
}

void CloseDescriptor(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// ---------------------------------------------------------------------------
// Signals. A signal that ends the process must not interrupt the final
// rename, and must not leave a named temporary behind. SIGKILL cannot be
// held back or caught.

bool EndsProcessByDefault(int sig) {
  switch (sig) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT:
    case SIGBUS: case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE:
    case SIGALRM: case SIGTERM: case SIGSTKFLT: case SIGXCPU: case SIGXFSZ: case SIGVTALRM:
    case SIGPROF: case SIGIO: case SIGPWR: case SIGSYS:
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

// Holds the terminating signals back until RestoreSignalMask; calls nest.
void BlockTerminatingSignals(sigset_t* previous) {
  sigset_t set;
  TerminatingSignalSet(&set);
  sigprocmask(SIG_BLOCK, &set, previous);
}

void RestoreSignalMask(const sigset_t& previous) {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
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

// REQUIRES: the terminating signals are blocked; no other name is watched.
// Signals that are ignored stay ignored.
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

// REQUIRES: the terminating signals are blocked.
void UnwatchNamedTemp() {
  if (!g_watch.active) return;
  g_watch.active = 0;
  for (int sig = 1; sig < NSIG; sig++) {
    if (EndsProcessByDefault(sig)) sigaction(sig, &g_watch.previous[sig], nullptr);
  }
}

// ---------------------------------------------------------------------------
// Finding the target. Each step is relative to the directory the previous one
// reached, so that no path longer than the user's name or a link's text is
// ever formed.

// Where a name leads: a path relative to dir_fd (AT_FDCWD or a directory
// opened on the way, owned here), and what lstat found there.
struct Place {
  int dir_fd = AT_FDCWD;
  std::string path;
  std::string shown;  // the same place as one path, for messages only
  bool exists = false;
  struct stat st = {};
  bool proc_link = false;  // a link in /proc, which stands for an open file
};

void MoveToDir(Place* place, int dir_fd) {
  if (place->dir_fd != AT_FDCWD) close(place->dir_fd);
  place->dir_fd = dir_fd;
}

// Whether `path`, relative to `dir_fd`, lies in a /proc file system.
bool InProc(int dir_fd, const std::string& path, bool* in_proc) {
  const std::string dir = DirName(path);
  struct statfs fs;
  int rc;
  if (dir.empty()) {
    rc = dir_fd == AT_FDCWD ? statfs(".", &fs) : fstatfs(dir_fd, &fs);
  } else if (dir_fd == AT_FDCWD || dir[0] == '/') {
    rc = statfs(dir.c_str(), &fs);
  } else {
    const int fd = openat(dir_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    rc = fd < 0 ? -1 : fstatfs(fd, &fs);
    if (fd >= 0) close(fd);
  }
  *in_proc = rc == 0 && fs.f_type == PROC_SUPER_MAGIC;
  return rc == 0;
}

bool ReadLink(int dir_fd, const std::string& path, size_t size_hint, std::string* link) {
  std::vector<char> buf(size_hint + 256);
  for (;;) {
    const ssize_t n = readlinkat(dir_fd, path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      link->assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// Follows symbolic links from `name` to the file that a write would reach,
// which may not exist yet. Stops at a link in /proc: what it reads is no path.
bool ResolveTarget(const std::string& name, Place* place, std::string* err) {
  place->path = name;
  place->shown = name;
  for (int hop = 0; hop < kMaxLinkHops; hop++) {
    if (fstatat(place->dir_fd, place->path.c_str(), &place->st, AT_SYMLINK_NOFOLLOW) != 0) {
      place->exists = false;
      if (errno == ENOENT) return true;
      *err = ErrorReport(name);
      return false;
    }
    place->exists = true;
    if (!S_ISLNK(place->st.st_mode)) return true;
    std::string link;
    if (!InProc(place->dir_fd, place->path, &place->proc_link) ||
        (!place->proc_link &&
         !ReadLink(place->dir_fd, place->path, static_cast<size_t>(place->st.st_size), &link))) {
      *err = ErrorReport(name);
      return false;
    }
    if (place->proc_link) return true;
    if (link.empty()) {
      *err = ErrorText(name, ENOENT);
      return false;
    }
    if (link[0] == '/') {
      MoveToDir(place, AT_FDCWD);
      place->shown = link;
    } else {
      const std::string dir = DirName(place->path);
      if (!dir.empty()) {
        const int next = openat(place->dir_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
          *err = ErrorReport(name);
          return false;
        }
        MoveToDir(place, next);
      }
      place->shown = DirName(place->shown) + link;
    }
    place->path = link;
  }
  *err = ErrorText(name, ELOOP);
  return false;
}

// The descriptor N that a link ".../fd/N" in /proc leads to, when N is open
// in this process on the same file; else -1. Any /proc (self, thread-self, a
// pid of whatever PID namespace) will do: the file it leads to decides.
int OwnDescriptor(const Place& place) {
  const std::string number = BaseName(place.path);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int fd = std::atoi(number.c_str());
  struct stat own, linked;
  if (fstat(fd, &own) != 0 || fstatat(place.dir_fd, place.path.c_str(), &linked, 0) != 0) {
    return -1;
  }
  return own.st_dev == linked.st_dev && own.st_ino == linked.st_ino ? fd : -1;
}

// ---------------------------------------------------------------------------
// Opening.

// A device, a FIFO, or a file behind a /proc link that is not one of ours.
// Not truncated: a regular file is cut to its new length at the commit.
bool OpenDirect(const Place& place, Output* out, std::string* err) {
  out->kind = OutputKind::kDirectOpen;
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
  const std::string dir = DirName(place.path);
  out->base = BaseName(place.path);
  out->dir_fd = openat(place.dir_fd, dir.empty() ? "." : dir.c_str(),
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (out->dir_fd < 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  if (!place.exists) {
    bool in_proc = false;
    if (InProc(out->dir_fd, "", &in_proc) && in_proc) {
      *err = ErrorText(out->name, ENOENT);  // a descriptor that is not open
      return false;
    }
    return true;
  }
  out->old_fd = openat(out->dir_fd, out->base.c_str(),
                       O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (out->old_fd < 0) {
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
  if (fstat(out.dir_fd, &dir_st) != 0 || fstat(out.old_fd, &old_st) != 0 ||
      statx(out.old_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) {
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
  return ErrorText(out.name, error);
}

// A name for a temporary file beside the target. Only the start of a long
// target name is used, to stay within the length limit of one name.
std::string TempName(const std::string& base, unsigned attempt) {
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".tmp%ld.%lx.%u", static_cast<long>(getpid()),
           static_cast<unsigned long>(time(nullptr)), attempt);
  std::string name = ".";
  name.append(base, 0, 100);
  return name.append(suffix);
}

// For file systems without O_TMPFILE: a file only its owner can open, which
// the terminating signals remove.
bool CreateNamedTemp(const Place& place, Output* out, std::string* err) {
  sigset_t previous;
  BlockTerminatingSignals(&previous);
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < kTempNameTries && error == EEXIST; attempt++) {
    const std::string temp = TempName(out->base, attempt);
    out->fd = openat(out->dir_fd, temp.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (out->fd >= 0) {
      out->kind = OutputKind::kNamedTemp;
      out->temp_name = temp;
      WatchNamedTemp(out->dir_fd, temp);
      error = 0;
    } else {
      error = errno;
    }
  }
  RestoreSignalMask(previous);
  if (error != 0) *err = TempError(place, *out, error);
  return error == 0;
}

bool CreateTemp(const Place& place, Output* out, std::string* err) {
  // An unnamed file takes the mode of a new file; nobody can open it.
  out->fd = openat(out->dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (out->fd >= 0) {
    out->kind = OutputKind::kUnnamedTemp;
    return true;
  }
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    return CreateNamedTemp(place, out, err);
  }
  *err = TempError(place, *out, errno);
  return false;
}

bool OpenReplacement(const Place& place, Output* out, std::string* err) {
  return OpenTargetAndDir(place, out, err) &&
         (!place.exists || CheckReplaceable(place, *out, err)) && CreateTemp(place, out, err);
}

bool OpenPlace(const Place& place, Output* out, std::string* err) {
  if (place.proc_link) {
    // /dev/stdout and its kind name a descriptor already open: write through
    // it, at its offset and with its O_APPEND. Opening the file again would
    // write from offset 0 and truncate what the redirection kept.
    const int own = OwnDescriptor(place);
    if (own < 0) return OpenDirect(place, out, err);
    out->kind = OutputKind::kDescriptor;
    out->fd = own;
    return true;
  }
  if (place.exists && !S_ISREG(place.st.st_mode)) return OpenDirect(place, out, err);
  return OpenReplacement(place, out, err);
}

// ---------------------------------------------------------------------------
// The replaced file's metadata, copied onto the temporary at the commit.

// Gives `fd` the owner and group of `old`, as far as the process may. Returns
// whether both were kept.
bool KeepOwner(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  // A member of the file's group keeps at least the group.
  struct stat now;
  return fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0 && fstat(fd, &now) == 0 &&
         now.st_uid == old.st_uid;
}

// The names of the extended attributes of `fd`, each ended by a NUL.
bool ListXattrs(int fd, std::vector<char>* names) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return false;
    names->resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t n = flistxattr(fd, names->data(), names->size());
    if (n >= 0) {
      names->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

bool GetXattr(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t n = fgetxattr(fd, name, value->data(), value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Whether failing to set `attr` with `error` leaves out a privilege that the
// process may not grant, as a file written by its owner loses it.
bool DropsPrivilege(const char* attr, int error) {
  return error == EPERM && strcmp(attr, "security.capability") == 0;
}

// Copies every extended attribute, POSIX ACLs among them, from `from` to
// `to`. A file system without them has none to copy or keep; file
// capabilities stay only where the process may set them.
bool CopyXattrs(int from, int to, const std::string& name, std::string* err) {
  std::vector<char> names;
  if (!ListXattrs(from, &names)) {
    if (errno == ENOTSUP) return true;
    *err = name + ": cannot read its extended attributes: " + strerror(errno);
    return false;
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
    const char* const attr = names.data() + at;
    if (!GetXattr(from, attr, &value)) {
      if (errno == ENOTSUP || errno == ENODATA) continue;  // gone meanwhile
      *err = name + ": cannot read its extended attribute " + attr + ": " + strerror(errno);
      return false;
    }
    if (fsetxattr(to, attr, value.data(), value.size(), 0) != 0 && errno != ENOTSUP &&
        !DropsPrivilege(attr, errno)) {
      *err = name + ": cannot keep its extended attribute " + attr + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

// The replaced file's owner, group, mode and extended attributes; setuid
// and setgid only where owner and group are kept. The owner goes first, as
// changing it clears the setuid bit and file capabilities.
bool CopyMetadata(const Output& out, std::string* err) {
  struct stat old;
  if (fstat(out.old_fd, &old) != 0) {
    *err = ErrorReport(out.name);
    return false;
  }
  mode_t mode = old.st_mode & 07777;
  if (!KeepOwner(out.fd, old)) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (fchmod(out.fd, mode) != 0) {
    *err = ErrorReport(out.name);
    return false;
  }
  return CopyXattrs(out.old_fd, out.fd, out.name, err);
}

// The mode of a new file, which a named temporary was not created with.
bool SetNewFileMode(const Output& out, std::string* err) {
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(out.fd, 0666 & ~mask) != 0) {
    *err = ErrorReport(out.name);
    return false;
  }
  return true;
}

// Set last, just before the rename: until then only the owner can open a
// named temporary.
bool SetFinalMetadata(const Output& out, std::string* err) {
  if (out.old_fd >= 0) return CopyMetadata(out, err);
  return out.kind != OutputKind::kNamedTemp || SetNewFileMode(out, err);
}

// ---------------------------------------------------------------------------
// Writing and committing.

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes pieces[0, count) whole, however many bytes each writev takes.
bool WriteAllPieces(int fd, iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = writev(fd, pieces, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      pieces++;
      count--;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return true;
}

// Makes the buffer's bytes since the last piece a piece of their own.
void CloseBufferPiece(Output* out) {
  if (out->buffered == out->piece_end) return;
  out->pieces[out->piece_count++] = {out->buffer + out->piece_end, out->buffered - out->piece_end};
  out->piece_end = out->buffered;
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

// Gives the unnamed file open on out->fd the name `name` in out->dir_fd;
// false with errno set when the name exists or cannot be made.
bool LinkOpenFile(const Output& out, const char* name) {
  // AT_EMPTY_PATH needs a privilege that /proc's link does not.
  if (linkat(out.fd, "", out.dir_fd, name, AT_EMPTY_PATH) == 0) return true;
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", out.fd);
  return linkat(AT_FDCWD, proc_path, out.dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed temporary file a name beside the target.
bool LinkUnnamed(Output* out, std::string* err) {
  for (unsigned attempt = 0; attempt < kTempNameTries; attempt++) {
    const std::string temp = TempName(out->base, attempt);
    if (LinkOpenFile(*out, temp.c_str())) {
      out->temp_name = temp;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *err = ErrorReport(out->name);
  return false;
}

bool RenameOverTarget(Output* out, std::string* err) {
  if (renameat(out->dir_fd, out->temp_name.c_str(), out->dir_fd, out->base.c_str()) != 0) {
    *err = ErrorReport(out->name);
    return false;
  }
  out->temp_name.clear();
  return true;
}

// Gives a file with no name the target's name itself, where there was no
// target when the output was opened: linkat never replaces a name, so one
// that appeared since makes it fail, and the caller goes the way of an
// existing target. Saves the temporary name, the rename and the signal mask.
// A failure to close the file then takes the name away again, if it is still
// the file's.
bool LinkedAsTarget(Output* out, bool* ok, std::string* err) {
  if (out->kind != OutputKind::kUnnamedTemp || out->old_fd >= 0) return false;
  const char* const base = out->base.c_str();
  if (!LinkOpenFile(*out, base)) return false;
  struct stat ours;
  const bool known = fstat(out->fd, &ours) == 0;
  *ok = CloseOutputFd(out, err);
  struct stat named;
  if (!*ok && known && fstatat(out->dir_fd, base, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == ours.st_dev && named.st_ino == ours.st_ino) {
    unlinkat(out->dir_fd, base, 0);
  }
  AbortOutput(out);
  return true;
}

// From the moment the temporary has a name until the rename has returned,
// the terminating signals wait: they can leave neither a name nor a half
// done rename. On failure the temporary is gone before they are let through.
bool PutInPlace(Output* out, std::string* err) {
  if (!SetFinalMetadata(*out, err)) return false;
  bool linked_ok = false;
  if (LinkedAsTarget(out, &linked_ok, err)) return linked_ok;
  sigset_t previous;
  BlockTerminatingSignals(&previous);
  const bool ok = (out->kind != OutputKind::kUnnamedTemp || LinkUnnamed(out, err)) &&
                  CloseOutputFd(out, err) && RenameOverTarget(out, err);
  AbortOutput(out);  // removes a temporary left by a failure; closes the rest
  RestoreSignalMask(previous);
  return ok;
}

}  // namespace

char* AlignedBlock(std::unique_ptr<char[]>* storage, size_t size, size_t before) {
  *storage = std::make_unique_for_overwrite<char[]>(before + size + kBlockAlign);
  char* const base = storage->get();
  const uintptr_t start = reinterpret_cast<uintptr_t>(base) + before;
  const uintptr_t aligned = (start + kBlockAlign - 1) & ~uintptr_t{kBlockAlign - 1};
  return base + (aligned - reinterpret_cast<uintptr_t>(base));
}

void MapBlockAhead(char* block, size_t size, uint64_t bytes) {
  // Whole pages from the block's start, none past its end.
  const uint64_t pages = std::min<uint64_t>(
      (std::min<uint64_t>(bytes, size) + kBlockAlign - 1) / kBlockAlign, size / kBlockAlign);
  // Where MADV_POPULATE_WRITE is not known the pages come one by one.
  if (pages > 0) madvise(block, pages * kBlockAlign, MADV_POPULATE_WRITE);
}

std::string ErrorReport(const std::string& name) { return ErrorText(name, errno); }

ssize_t ReadBlock(int fd, char* buf, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t ReadFull(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ReadBlock(fd, buf + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool IsSameFile(int fd, const std::string& name) {
  struct stat open_st, named_st;
  if (fstat(fd, &open_st) != 0 || stat(name.c_str(), &named_st) != 0) {
    return false;
  }
  return open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
}

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

bool OpenOutput(const std::string& name, Output* out, std::string* err) {
  *out = Output();
  out->name = name;
  // Allocated first: a failed allocation leaves nothing behind.
  out->buffer = AlignedBlock(&out->storage, kBlockSize);
  if (name.empty()) {
    *err = ErrorText(name, ENOENT);
    return false;
  }
  Place place;
  const bool ok = ResolveTarget(name, &place, err) && OpenPlace(place, out, err);
  MoveToDir(&place, AT_FDCWD);
  if (!ok) AbortOutput(out);
  return ok;
}

bool PreallocateOutput(Output* out, uint64_t size, std::string* err) {
  MapBlockAhead(out->buffer, kBlockSize, size);
  const bool temporary =
      out->kind == OutputKind::kUnnamedTemp || out->kind == OutputKind::kNamedTemp;
  if (!temporary || size == 0 || size > static_cast<uint64_t>(INT64_MAX) ||
      !PreallocationPays(out->fd)) {
    return true;
  }
  int rc;
  do {
    rc = fallocate(out->fd, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    out->reserved = size;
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

namespace {

// Writes the output's pieces. With `whole_pages`, only up to the last page
// boundary of the file: the bytes after it, fewer than a page, are copied to
// the start of the buffer and go out with the next flush. A write that ends
// inside a page makes the next one start there, and on ext4 such writes took
// a third longer than whole pages.
bool WritePieces(Output* out, bool whole_pages, std::string* err) {
  CloseBufferPiece(out);
  size_t total = 0;
  for (int i = 0; i < out->piece_count; i++) total += out->pieces[i].iov_len;
  const size_t keep =
      whole_pages ? static_cast<size_t>((out->written + total) % kBlockAlign) : 0;
  size_t send = total - std::min(keep, total);
  // Cut the pieces at `send`: pieces[0, count) go now, the rest is kept.
  int count = 0;
  char tail[kBlockAlign];
  size_t kept = 0;
  for (int i = 0; i < out->piece_count; i++) {
    iovec* const piece = &out->pieces[i];
    const size_t now = std::min(send, piece->iov_len);
    send -= now;
    memcpy(tail + kept, static_cast<char*>(piece->iov_base) + now, piece->iov_len - now);
    kept += piece->iov_len - now;
    piece->iov_len = now;
    if (now > 0) count = i + 1;
  }
  const bool ok = WriteAllPieces(out->fd, out->pieces, count);
  if (!ok) *err = ErrorReport(out->name);
  out->written += total - kept;
  memcpy(out->buffer, tail, kept);
  out->buffered = kept;
  out->piece_end = 0;
  out->piece_count = 0;
  return ok;
}

}  // namespace

bool FlushOutput(Output* out, std::string* err) {
  if (out->piece_count == 0 && out->buffered % kBlockAlign == 0) {
    // Whole pages of the buffer alone: the common case, written as they are.
    const bool ok = out->buffered == 0 || WriteAll(out->fd, out->buffer, out->buffered);
    if (!ok) *err = ErrorReport(out->name);
    out->written += out->buffered;
    out->buffered = 0;
    return ok;
  }
  return WritePieces(out, true, err);
}

bool WriteOutputInPlace(Output* out, const char* data, size_t size, std::string* err) {
  if (size == 0) return true;
  CloseBufferPiece(out);
  out->pieces[out->piece_count++] = {const_cast<char*>(data), size};
  // Room is kept for the buffer's last piece.
  return out->piece_count + 1 < kMaxOutputPieces || FlushOutput(out, err);
}

bool WriteOutputSlow(Output* out, const char* data, size_t size, std::string* err) {
  while (size > 0) {
    const size_t n = std::min(size, kBlockSize - out->buffered);
    memcpy(out->buffer + out->buffered, data, n);
    out->buffered += n;
    data += n;
    size -= n;
    if (out->buffered == kBlockSize && !FlushOutput(out, err)) return false;
  }
  return true;
}

bool CommitOutput(Output* out, std::string* err) {
  bool ok = WritePieces(out, false, err);
  if (ok) {
    switch (out->kind) {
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
        ok = (out->reserved <= out->written || CutToWritten(*out, err)) && PutInPlace(out, err);
        break;
    }
  }
  AbortOutput(out);
  return ok;
}

void AbortOutput(Output* out) {
  if (out->kind != OutputKind::kDescriptor) CloseDescriptor(&out->fd);
  out->fd = -1;
  if (!out->temp_name.empty() || (out->kind == OutputKind::kNamedTemp && g_watch.active)) {
    sigset_t previous;
    BlockTerminatingSignals(&previous);
    if (!out->temp_name.empty()) unlinkat(out->dir_fd, out->temp_name.c_str(), 0);
    out->temp_name.clear();
    if (out->kind == OutputKind::kNamedTemp) UnwatchNamedTemp();
    RestoreSignalMask(previous);
  }
  CloseDescriptor(&out->old_fd);
  CloseDescriptor(&out->dir_fd);
}

}  // namespace strpack
