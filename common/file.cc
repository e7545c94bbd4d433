#include "common/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// The directory part of `path`, with its trailing slash; "" for a bare name.
std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether the directory `dir` ("" for the current one) is in /proc.
bool InProc(const std::string& dir) {
  struct statfs fs;
  return statfs(dir.empty() ? "." : dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows symbolic links from `name` to the file that a write would reach,
// which may not exist yet. Stops with *through_proc set at a link in /proc
// (such as /proc/self/fd/1, where /dev/stdout and /dev/fd/1 lead): it stands
// for an open file, and what it reads is no path.
bool ResolveTarget(const std::string& name, std::string* target,
                   bool* through_proc) {
  std::string path = name;
  *through_proc = false;
  for (int hop = 0; hop < kMaxLinkHops; hop++) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      *target = path;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    if (InProc(DirName(path))) {
      *through_proc = true;
      *target = path;
      return true;
    }
    std::vector<char> link(static_cast<size_t>(st.st_size) + 256);
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return false;
    const std::string next(link.data(), static_cast<size_t>(n));
    path = next[0] == '/' ? next : DirName(path) + next;
  }
  errno = ELOOP;
  return false;
}

// The descriptor N of a link N in this process's descriptor directory
// (/proc/self/fd/N, /dev/fd/N), or -1.
int DescriptorOfLink(const std::string& link) {
  const std::string dir = DirName(link);
  const std::string number = link.substr(dir.size());
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  char* const real = realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  const bool own =
      real != nullptr && std::string(real) == "/proc/" + std::to_string(getpid()) + "/fd";
  free(real);
  return own ? std::stoi(number) : -1;
}

// A name for a temporary file beside `target` that does not exist yet. Only
// the start of a long target name is used, to stay within the length limit
// of one name.
std::string TempName(const std::string& target, unsigned attempt) {
  const std::string dir = DirName(target);
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".tmp%ld.%lx.%u", static_cast<long>(getpid()),
           static_cast<unsigned long>(time(nullptr)), attempt);
  return dir + "." + target.substr(dir.size(), 100) + suffix;
}

// Creates a new named file beside out->target, for platforms without O_TMPFILE
// and for giving an unnamed one its name at the end.
bool CreateNamedTemp(Output* out) {
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    const std::string temp = TempName(out->target, attempt);
    const int fd = open(temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      out->fd = fd;
      out->temp_name = temp;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives the unnamed temporary file a name beside out->target.
bool LinkAnonymous(Output* out) {
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", out->fd);
  for (unsigned attempt = 0; attempt < 100; attempt++) {
    const std::string temp = TempName(out->target, attempt);
    // AT_EMPTY_PATH needs a privilege that /proc's link does not.
    if (linkat(out->fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0 ||
        linkat(AT_FDCWD, proc_path, AT_FDCWD, temp.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      out->temp_name = temp;
      out->anonymous = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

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

bool FlushOutput(Output* out) {
  if (out->buffered == 0) return true;
  const bool ok = WriteAll(out->fd, out->buffer, out->buffered);
  out->buffered = 0;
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

std::string ErrorReport(const std::string& name) {
  return name + ": " + strerror(errno);
}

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

bool OpenOutput(const std::string& name, Output* out, std::string* err) {
  *out = Output();
  out->name = name;
  bool through_proc = false;
  if (name.empty()) {
    errno = ENOENT;
  } else if (ResolveTarget(name, &out->target, &through_proc)) {
    struct stat st;
    const bool exists = stat(out->target.c_str(), &st) == 0;
    if (through_proc || (exists && !S_ISREG(st.st_mode))) {
      out->direct = true;
      // /dev/stdout and its kind name a descriptor already open: write through
      // it, at its offset and with its O_APPEND. Opening the file again would
      // write from offset 0 and truncate what the redirection kept.
      const int open_fd = through_proc ? DescriptorOfLink(out->target) : -1;
      out->fd = open_fd >= 0
                    ? fcntl(open_fd, F_DUPFD_CLOEXEC, 0)
                    : open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    } else {
      // Refuse a target that a direct open could not write either; opening
      // without O_TRUNC leaves it as it is.
      int probe = -1;
      if (exists) {
        probe = open(out->target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      }
      if (!exists || probe >= 0) {
        if (probe >= 0) close(probe);
        const std::string dir = DirName(out->target);
        out->fd = open(dir.empty() ? "." : dir.c_str(),
                       O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (out->fd >= 0) {
          out->anonymous = true;
        } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
          CreateNamedTemp(out);
        }
        // A replaced file keeps its permission bits; a new one has 0666
        // less the umask from the open.
        if (out->fd >= 0 && exists && fchmod(out->fd, st.st_mode & 07777) != 0) {
          const int saved = errno;
          AbortOutput(out);
          errno = saved;
        }
      }
    }
  }
  if (out->fd < 0) {
    *err = ErrorReport(name);
    return false;
  }
  out->buffer = AlignedBlock(&out->storage, kBlockSize);
  return true;
}

bool WriteOutputSlow(Output* out, const char* data, size_t size, std::string* err) {
  while (size > 0) {
    const size_t n = std::min(size, kBlockSize - out->buffered);
    memcpy(out->buffer + out->buffered, data, n);
    out->buffered += n;
    data += n;
    size -= n;
    if (out->buffered == kBlockSize && !FlushOutput(out)) {
      *err = ErrorReport(out->name);
      return false;
    }
  }
  return true;
}

bool CommitOutput(Output* out, std::string* err) {
  bool ok = FlushOutput(out) && (!out->anonymous || LinkAnonymous(out));
  int saved = errno;
  const int fd = out->fd;
  out->fd = -1;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && !out->direct &&
      rename(out->temp_name.c_str(), out->target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    AbortOutput(out);
    errno = saved;
    *err = ErrorReport(out->name);
    return false;
  }
  out->temp_name.clear();
  return true;
}

void AbortOutput(Output* out) {
  if (out->fd >= 0) close(out->fd);
  out->fd = -1;
  if (!out->temp_name.empty()) unlink(out->temp_name.c_str());
  out->temp_name.clear();
}

}  // namespace strpack
