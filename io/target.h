// What a name given for an output leads to: the file a write would reach,
// after symbolic links, found one directory at a time so that no path longer
// than the user's name or a link's text is ever formed; and the links in
// /proc that stand for a descriptor already open.

#ifndef STRPACK_IO_TARGET_H_
#define STRPACK_IO_TARGET_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace strpack {

// Where a name leads: a path relative to dir_fd (AT_FDCWD or a directory
// opened on the way, owned here and closed by LeavePlace), and what lstat
// found there.
struct Place {
  int dir_fd = AT_FDCWD;
  std::string path;
  std::string shown;  // the same place as one path, for messages only
  bool exists = false;
  struct stat st = {};
  bool proc_link = false;  // a link in /proc, which stands for an open file
};

// Follows symbolic links from `name` to the file that a write would reach,
// which may not exist yet. Stops at a link in /proc: what it reads is no path.
// Refuses, as the kernel would (fs.protected_symlinks), another user's link
// in a sticky world-writable directory.
bool ResolveTarget(const std::string& name, Place* place, std::string* err);

// Refuses, as the kernel would for an open that may create
// (fs.protected_fifos), writing to another user's FIFO in a sticky directory
// that others may write to. For a FIFO that ResolveTarget found.
bool CheckFifoWritable(const Place& place, const std::string& name, std::string* err);

// The kernel's rules for names in sticky directories that others may write
// to, with its settings as parameters: whether a process of uid `me` may
// follow the link `link` found in the directory `dir` under
// fs.protected_symlinks = `level`, and whether it may open the FIFO `fifo`
// in `dir` for writing under fs.protected_fifos = `level`.
bool MayFollowLink(const struct stat& link, const struct stat& dir, uid_t me, int level);
bool MayWriteFifo(const struct stat& fifo, const struct stat& dir, uid_t me, int level);

// Closes the directory that *place holds, if any.
void LeavePlace(Place* place);

// The descriptor N that a link ".../fd/N" in /proc leads to, when N is open
// in this process on the same file; else -1. Any /proc (self, thread-self, a
// pid of whatever PID namespace) will do: the file it leads to decides.
int OwnDescriptor(const Place& place);

// Whether `path`, relative to `dir_fd`, lies in a /proc file system. False,
// errno set, when that cannot be told.
bool InProc(int dir_fd, const std::string& path, bool* in_proc);

// The directory part of `path`, with its trailing slash; "" for a bare name.
std::string DirName(const std::string& path);

// `path` without its directory part.
std::string BaseName(const std::string& path);

// The directory of `path` as a message shows it.
std::string ShownDir(const std::string& path);

// Whether an open, with O_NOFOLLOW and O_NONBLOCK, of a name that a look
// had found a regular file failed as it does once the name holds something
// else: a folder, a symbolic link, a FIFO or socket without a reader.
inline bool ChangedKind(int error) { return error == EISDIR || error == ELOOP || error == ENXIO; }

// The report of an output's target that another process put something else
// in place of while the output was being written, and that stays.
std::string ChangedTargetMessage(const std::string& name);

// Refuses, with the message for `name`, a file open on `old_fd` in the
// directory open on `dir_fd` (shown as `shown_dir`) that a rename cannot
// replace: the root of a mount (told by the mount itself, not by a device
// number, which differs between an overlay's directories and its files),
// or another user's file in a sticky directory.
bool CheckReplaceable(int dir_fd, int old_fd, const std::string& name, const std::string& shown_dir,
                      std::string* err);

// Whether two looks at files saw the same one.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An output's name resolved once for a whole run, from its first check to
// the opening of the output: where it led, or the report of why that could
// not be found, which the opening gives.
struct ResolvedName {
  Place place;
  bool ok = false;
  std::string err;
};

// ResolveTarget into *resolved, which the caller leaves with LeavePlace.
void ResolveName(const std::string& name, ResolvedName* resolved);

// Whether `name`, resolved into `resolved`, leads to the file that `st`
// describes (what fstat found of a file open on it). A name that could not
// be resolved is looked at once more, symbolic links followed.
bool LeadsToFile(const ResolvedName& resolved, const std::string& name, const struct stat& st);

}  // namespace strpack

#endif  // STRPACK_IO_TARGET_H_
