// Loaded into a program under test with LD_PRELOAD, to see and steer the
// calls that commit an output, and the making of a named temporary:
//   STRPACK_SHIM_LOG=PATH          each fsync, linkat, renameat and renameat2
//                                  appends a line to PATH: "fsync", "link NAME",
//                                  "rename NAME" (NAME: the new name's last part)
//   STRPACK_SHIM_FAIL_FSYNC=ERRNO  fsync fails with that error number
//   STRPACK_SHIM_APPEAR=KIND:NAME  before a link or rename makes NAME, another
//                                  process seems to make it first: KIND is
//                                  file (mode 0600, "appeared\n"), link (to
//                                  "elsewhere") or fifo; or relink: NAME,
//                                  there already, is made such a link
//   STRPACK_SHIM_SIGNAL_AFTER_MKOSTEMP=SIG  the process sends itself signal
//                                  number SIG as soon as mkostemp has made
//                                  its file

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  return Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      olddir, oldpath, newdir, newpath, flags);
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
