#include "io/metadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/sys.h"
#include "run/raw_calls.h"

namespace strpack {

namespace {

// Gives `fd` the owner and group of `old`, as far as the process may. Returns
// whether both were kept.
bool KeepOwner(int fd, const struct stat& old) {
  if (raw::Fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  // A member of the file's group keeps at least the group.
  struct stat now;
  return raw::Fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0 && fstat(fd, &now) == 0 &&
         now.st_uid == old.st_uid;
}

// The names of the extended attributes of `fd`, each ended by a NUL.
bool ListXattrs(int fd, std::vector<char>* names) {
  for (;;) {
    const ssize_t size = raw::Flistxattr(fd, nullptr, 0);
    if (size < 0) return false;
    names->resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t n = raw::Flistxattr(fd, names->data(), names->size());
    if (n >= 0) {
      names->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

bool GetXattr(int fd, const char* name, std::vector<char>* value) {
  for (;;) {
    const ssize_t size = raw::Fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    if (size == 0) return true;
    const ssize_t n = raw::Fgetxattr(fd, name, value->data(), value->size());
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
    if (raw::Fsetxattr(to, attr, value.data(), value.size(), 0) != 0 && errno != ENOTSUP &&
        !DropsPrivilege(attr, errno)) {
      *err = name + ": cannot keep its extended attribute " + attr + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

// The owner goes first, as changing it clears the setuid bit and file
// capabilities.
bool CopyMetadata(int from, int to, const std::string& name, std::string* err) {
  struct stat old;
  if (fstat(from, &old) != 0) {
    *err = ErrorReport(name);
    return false;
  }
  mode_t mode = old.st_mode & 07777;
  if (!KeepOwner(to, old)) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (raw::Fchmod(to, mode) != 0) {
    *err = ErrorReport(name);
    return false;
  }
  return CopyXattrs(from, to, name, err);
}

bool SetNewFileMode(int fd, const std::string& name, std::string* err) {
  const mode_t mask = raw::Umask(0);
  raw::Umask(mask);
  if (raw::Fchmod(fd, 0666 & ~mask) != 0) {
    *err = ErrorReport(name);
    return false;
  }
  return true;
}

}  // namespace strpack
