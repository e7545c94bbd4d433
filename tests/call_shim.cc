// Loaded into a program under test with LD_PRELOAD, to see and steer the
// calls that commit an output, the making of a named temporary and the
// second read of a held text:
//   STRPACK_SHIM_LOG=PATH          each fsync, linkat, renameat and renameat2
//                                  appends a line to PATH: "fsync", "link NAME",
//                                  "rename NAME" (NAME: the new name's last part)
//   STRPACK_SHIM_FAIL_FSYNC=ERRNO  fsync fails with that error number
//   STRPACK_SHIM_APPEAR=KIND:NAME  before a link or rename makes NAME, another
//                                  process seems to make it first: KIND is
//                                  file (mode 0600, "appeared\n"), link (to
//                                  "elsewhere") or fifo; or relink: NAME,
//                                  there already, is made such a link
//   STRPACK_SHIM_MOVES=AT:MOVES;...  another process moves names in the
//                                  output's directory, once for each AT:
//                                  "exchange" just before the first
//                                  exchange of two names, "exchanged" just
//                                  after it, "unlink" just before the first
//                                  unlinkat. MOVES is FROM>TO,... (renames
//                                  that replace TO); "@" stands for the name
//                                  that unlinkat is given
//   STRPACK_SHIM_SWAP_AT_OPEN=NAME:OTHER  each openat of NAME finds NAME
//                                  and OTHER exchanged by
//                                  another process, which puts them back
//                                  right after
//   STRPACK_SHIM_SIGNAL_AFTER_MKOSTEMP=SIG  the process sends itself signal
//                                  number SIG as soon as mkostemp has made
//                                  its file
//   STRPACK_SHIM_PAUSE_AT_REREAD=REQ:ACK  before the first pread of more
//                                  than one byte from offset 0 (strpack's
//                                  second read of a held text), writes a
//                                  byte to the FIFO REQ and waits for one
//                                  from the FIFO ACK

// Both names of the open and pread calls are defined here: the 32-bit
// machines' headers must not turn the one into the other, nor the
// fortified headers define them inline in their place.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string LastPart(const char* path) {
  const char* const slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

void Log(const std::string& line) {
  const char* const path = getenv("STRPACK_SHIM_LOG");
  if (path == nullptr) return;
  const int saved = errno;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
      // Nothing to do: the test sees the line missing.
    }
    close(fd);
  }
  errno = saved;
}

// Makes what STRPACK_SHIM_APPEAR asks for at (dir, path), once.
void Appear(int dir, const char* path) {
  static bool done = false;
  const char* const asked = getenv("STRPACK_SHIM_APPEAR");
  const char* const colon = asked == nullptr ? nullptr : strchr(asked, ':');
  if (done || colon == nullptr || LastPart(path) != colon + 1) return;
  done = true;
  const int saved = errno;
  const std::string kind(asked, static_cast<size_t>(colon - asked));
  if (kind == "file") {
    const int fd = openat(dir, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, "appeared\n", 9) < 0) {
        // The test sees the content missing.
      }
      close(fd);
    }
  } else if (kind == "link" || kind == "relink") {
    if (kind == "relink") unlinkat(dir, path, 0);
    if (symlinkat("elsewhere", dir, path) != 0) {
      // The test sees the link missing.
    }
  } else if (kind == "fifo") {
    mkfifoat(dir, path, 0600);
  }
  errno = saved;
}

// Renames FROM>TO in `dir` for each of the comma-separated `moves`, with
// "@" for `name`.
void Move(int dir, const std::string& moves, const std::string& name) {
  const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  size_t start = 0;
  while (start < moves.size()) {
    size_t end = moves.find(',', start);
    if (end == std::string::npos) end = moves.size();
    const std::string move = moves.substr(start, end - start);
    const size_t arrow = move.find('>');
    if (arrow != std::string::npos) {
      std::string from = move.substr(0, arrow), to = move.substr(arrow + 1);
      if (from == "@") from = name;
      if (to == "@") to = name;
      if (real(dir, from.c_str(), dir, to.c_str()) != 0) {
        // The test sees the names as they were.
      }
    }
    start = end + 1;
  }
}

// Does the moves STRPACK_SHIM_MOVES asks for at `at`, once.
void MovesAt(const std::string& at, int dir, const char* path) {
  static std::string done;
  const char* const asked = getenv("STRPACK_SHIM_MOVES");
  if (asked == nullptr || done.find(";" + at + ";") != std::string::npos) return;
  const std::string all = std::string(";") + asked + ";";
  const size_t found = all.find(";" + at + ":");
  if (found == std::string::npos) return;
  done += ";" + at + ";";
  const size_t from = found + at.size() + 2;
  const int saved = errno;
  Move(dir, all.substr(from, all.find(';', from) - from), path);
  errno = saved;
}

}  // namespace

extern "C" int fsync(int fd) {
  Log("fsync");
  if (const char* fail = getenv("STRPACK_SHIM_FAIL_FSYNC")) {
    errno = atoi(fail);
    return -1;
  }
  return Real<int (*)(int)>("fsync")(fd);
}

extern "C" int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  Log("link " + LastPart(newpath));
  Appear(newdir, newpath);
  return Real<int (*)(int, const char*, int, const char*, int)>("linkat")(olddir, oldpath, newdir,
                                                                          newpath, flags);
}

extern "C" int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
  Log("rename " + LastPart(newpath));
  Appear(newdir, newpath);
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(olddir, oldpath, newdir,
                                                                       newpath);
}

extern "C" int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath,
                         unsigned flags) {
  Log("rename " + LastPart(newpath));
  Appear(newdir, newpath);
  const bool exchange = (flags & RENAME_EXCHANGE) != 0;
  if (exchange) MovesAt("exchange", newdir, newpath);
  const int rc = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      olddir, oldpath, newdir, newpath, flags);
  if (exchange && rc == 0) MovesAt("exchanged", newdir, newpath);
  return rc;
}

namespace {

// Exchanges NAME and OTHER of STRPACK_SHIM_SWAP_AT_OPEN in `dir` when `path`
// is NAME.
void SwapAtOpen(int dir, const char* path) {
  const char* const asked = getenv("STRPACK_SHIM_SWAP_AT_OPEN");
  const char* const colon = asked == nullptr ? nullptr : strchr(asked, ':');
  if (colon == nullptr) return;
  const std::string name(asked, static_cast<size_t>(colon - asked));
  if (name != path) return;
  const int saved = errno;
  if (Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
          dir, path, dir, colon + 1, RENAME_EXCHANGE) != 0) {
    // The test sees the names as they were.
  }
  errno = saved;
}

// Both names of the call, for the 32-bit machines' large-file spelling too.
int OpenAt(const char* real_name, int dir, const char* path, int flags, mode_t mode) {
  SwapAtOpen(dir, path);
  const int fd = Real<int (*)(int, const char*, int, ...)>(real_name)(dir, path, flags, mode);
  SwapAtOpen(dir, path);
  return fd;
}

}  // namespace

extern "C" int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode =
      (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenAt("openat", dir, path, flags, mode);
}

extern "C" int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode =
      (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenAt("openat64", dir, path, flags, mode);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
  MovesAt("unlink", dir, path);
  return Real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

namespace {

// The C library's `real` (mkostemp, or mkostemp64 where a 32-bit build takes
// 64-bit offsets), then the signal that STRPACK_SHIM_SIGNAL_AFTER_MKOSTEMP
// asks for, once the file is made.
template <typename Function>
int MakeTempThenSignal(const char* real, char* name, int flags) {
  const int fd = Real<Function>(real)(name, flags);
  if (const char* sig = getenv("STRPACK_SHIM_SIGNAL_AFTER_MKOSTEMP")) {
    if (fd >= 0) kill(getpid(), atoi(sig));
  }
  return fd;
}

}  // namespace

extern "C" int mkostemp(char* name, int flags) {
  return MakeTempThenSignal<int (*)(char*, int)>("mkostemp", name, flags);
}

extern "C" int mkostemp64(char* name, int flags) {
  return MakeTempThenSignal<int (*)(char*, int)>("mkostemp64", name, flags);
}

namespace {

// The pause STRPACK_SHIM_PAUSE_AT_REREAD asks for, once, before a pread of
// `count` bytes at `offset`.
void PauseAtReread(size_t count, long long offset) {
  static bool done = false;
  const char* const asked = getenv("STRPACK_SHIM_PAUSE_AT_REREAD");
  const char* const colon = asked == nullptr ? nullptr : strchr(asked, ':');
  if (done || colon == nullptr || offset != 0 || count <= 1) return;
  done = true;
  const int saved = errno;
  const std::string request(asked, static_cast<size_t>(colon - asked));
  char byte = 'x';
  const int req = open(request.c_str(), O_WRONLY | O_CLOEXEC);
  if (req >= 0) {
    if (write(req, &byte, 1) < 0) {
      // The test sees no request.
    }
    close(req);
  }
  const int ack = open(colon + 1, O_RDONLY | O_CLOEXEC);
  if (ack >= 0) {
    if (read(ack, &byte, 1) < 0) {
      // The test's answer is its closing.
    }
    close(ack);
  }
  errno = saved;
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  PauseAtReread(count, offset);
  return Real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  PauseAtReread(count, offset);
  return Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buf, count, offset);
}
