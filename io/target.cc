#include "io/target.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/sys.h"
#include "run/raw_calls.h"

namespace strpack {

namespace {

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

void MoveToDir(Place* place, int dir_fd) {
  if (place->dir_fd != AT_FDCWD) close(place->dir_fd);
  place->dir_fd = dir_fd;
}

// The number that the decimal digits at the start of `text` make (at most 9
// of them read); 0 where there are none.
int LeadingNumber(const char* text) {
  int n = 0;
  for (int i = 0; i < 9 && text[i] >= '0' && text[i] <= '9'; i++) n = n * 10 + (text[i] - '0');
  return n;
}

// A setting of the kernel's, such as "fs/protected_symlinks"; 0 where it
// cannot be read (no /proc, or a kernel without it). Read with pread and
// LeadingNumber, not read and atoi: imports fewer (run/raw_calls.h).
int KernelSetting(const char* name) {
  const std::string path = std::string("/proc/sys/") + name;
  const int fd = openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[16] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  return n > 0 ? LeadingNumber(text) : 0;
}

// The settings read so far (-1: not yet). Kept here, not in statics of the
// functions, whose guarded initialisation is one import more.
int g_protected_symlinks = -1;
int g_protected_fifos = -1;

// The setting `name`, read at its first use into *cached and kept.
int KeptSetting(const char* name, int* cached) {
  if (*cached < 0) *cached = KernelSetting(name);
  return *cached;
}

// The directory that holds `path`, relative to `dir_fd`.
bool StatParent(int dir_fd, const std::string& path, struct stat* dir) {
  const std::string parent = DirName(path);
  return fstatat(dir_fd, parent.empty() ? "." : parent.c_str(), dir, 0) == 0;
}

bool ReadLink(int dir_fd, const std::string& path, size_t size_hint, std::string* link) {
  std::vector<char> buf(size_hint + 256);
  for (;;) {
    const ssize_t n = raw::Readlinkat(dir_fd, path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buf.size()) {
      link->assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) { return path.substr(DirName(path).size()); }

std::string ShownDir(const std::string& path) {
  const std::string dir = DirName(path);
  return dir.empty() ? "./" : dir;
}

std::string ChangedTargetMessage(const std::string& name) {
  return name + ": changed while the output was being written; left as it is";
}

// The directory is opened for fstatfs rather than looked at with statfs: one
// import fewer (run/raw_calls.h).
bool InProc(int dir_fd, const std::string& path, bool* in_proc) {
  const std::string dir = DirName(path);
  struct statfs fs;
  int rc;
  if (dir.empty() && dir_fd != AT_FDCWD) {
    rc = fstatfs(dir_fd, &fs);
  } else {
    const int fd =
        openat(dir_fd, dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    rc = fd < 0 ? -1 : fstatfs(fd, &fs);
    if (fd >= 0) close(fd);
  }
  *in_proc = rc == 0 && fs.f_type == PROC_SUPER_MAGIC;
  return rc == 0;
}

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
    const int protected_symlinks = KeptSetting("fs/protected_symlinks", &g_protected_symlinks);
    struct stat parent;
    if (protected_symlinks != 0 && StatParent(place->dir_fd, place->path, &parent) &&
        !MayFollowLink(place->st, parent, raw::Geteuid(), protected_symlinks)) {
      *err = name + ": cannot follow another user's symbolic link in the sticky directory " +
             ShownDir(place->shown) + ": " + strerror(EACCES);
      return false;
    }
    if (link.empty()) {
      *err = ErrorMessage(name, ENOENT);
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
  *err = ErrorMessage(name, ELOOP);
  return false;
}

void LeavePlace(Place* place) { MoveToDir(place, AT_FDCWD); }

bool MayFollowLink(const struct stat& link, const struct stat& dir, uid_t me, int level) {
  const mode_t sticky_for_all = S_ISVTX | S_IWOTH;
  return level == 0 || link.st_uid == me || (dir.st_mode & sticky_for_all) != sticky_for_all ||
         dir.st_uid == link.st_uid;
}

bool MayWriteFifo(const struct stat& fifo, const struct stat& dir, uid_t me, int level) {
  if (level == 0 || (dir.st_mode & S_ISVTX) == 0 || fifo.st_uid == dir.st_uid ||
      fifo.st_uid == me) {
    return true;
  }
  return (dir.st_mode & S_IWOTH) == 0 && ((dir.st_mode & S_IWGRP) == 0 || level < 2);
}

bool CheckFifoWritable(const Place& place, const std::string& name, std::string* err) {
  const int protected_fifos = KeptSetting("fs/protected_fifos", &g_protected_fifos);
  struct stat dir;
  if (protected_fifos == 0 || !S_ISFIFO(place.st.st_mode) ||
      !StatParent(place.dir_fd, place.path, &dir) ||
      MayWriteFifo(place.st, dir, raw::Geteuid(), protected_fifos)) {
    return true;
  }
  *err = name + ": cannot write to another user's FIFO in the sticky directory " +
         ShownDir(place.shown) + ": " + strerror(EACCES);
  return false;
}

int OwnDescriptor(const Place& place) {
  const std::string number = BaseName(place.path);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int fd = LeadingNumber(number.c_str());
  struct stat own, linked;
  if (fstat(fd, &own) != 0 || fstatat(place.dir_fd, place.path.c_str(), &linked, 0) != 0) {
    return -1;
  }
  return SameFile(own, linked) ? fd : -1;
}

namespace {

// What statx found of the file open on `fd`, or false, errno set.
bool StatxOf(int fd, struct statx* st) {
  return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, st) == 0;
}

// Whether `file` is the root of a mount below the directory `dir`. Kernels
// before 5.8 tell neither the attribute nor the mount's id, and leave only
// the device numbers to compare.
bool IsMountRoot(const struct statx& file, const struct statx& dir) {
  if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  if ((file.stx_mask & dir.stx_mask & STATX_MNT_ID) != 0) return file.stx_mnt_id != dir.stx_mnt_id;
  return file.stx_dev_major != dir.stx_dev_major || file.stx_dev_minor != dir.stx_dev_minor;
}

}  // namespace

// One look at each of the two files tells both the mount and the owners.
bool CheckReplaceable(int dir_fd, int old_fd, const std::string& name, const std::string& shown_dir,
                      std::string* err) {
  struct statx dir_st, old_st;
  if (!StatxOf(old_fd, &old_st) || !StatxOf(dir_fd, &dir_st)) {
    *err = ErrorReport(name);
    return false;
  }
  if (IsMountRoot(old_st, dir_st)) {
    *err = name + ": cannot replace a mount point: " + strerror(EBUSY);
    return false;
  }
  const uid_t me = raw::Geteuid();
  if ((dir_st.stx_mode & S_ISVTX) != 0 && me != 0 && old_st.stx_uid != me && dir_st.stx_uid != me) {
    *err = name + ": cannot replace another user's file in the sticky directory " + shown_dir +
           ": " + strerror(EPERM);
    return false;
  }
  return true;
}

void ResolveName(const std::string& name, ResolvedName* resolved) {
  LeavePlace(&resolved->place);
  resolved->place = Place();
  resolved->err.clear();
  resolved->ok = ResolveTarget(name, &resolved->place, &resolved->err);
}

bool LeadsToFile(const ResolvedName& resolved, const std::string& name, const struct stat& st) {
  const Place& place = resolved.place;
  struct stat named;
  if (!resolved.ok) {
    return fstatat(AT_FDCWD, name.c_str(), &named, 0) == 0 && SameFile(named, st);
  }
  if (!place.exists) return false;
  // A /proc link stands for the file it leads to.
  if (place.proc_link) {
    return fstatat(place.dir_fd, place.path.c_str(), &named, 0) == 0 && SameFile(named, st);
  }
  return SameFile(place.st, st);
}

}  // namespace strpack
