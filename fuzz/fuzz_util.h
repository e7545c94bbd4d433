// What both fuzzers share: a scratch directory on a memory file system, whole
// file reads and writes, and a check that stops the run on a finding.

#ifndef STRPACK_FUZZ_FUZZ_UTIL_H_
#define STRPACK_FUZZ_FUZZ_UTIL_H_

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_util.h"

namespace strpack::fuzz {

// Stops the run so that libFuzzer keeps the input: a broken invariant.
#define FUZZ_CHECK(cond, what)                                                                  \
  do {                                                                                          \
    if (!(cond)) {                                                                              \
      fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #cond, std::string(what).c_str()); \
      abort();                                                                                  \
    }                                                                                           \
  } while (0)

inline std::vector<std::string> ScratchNames();
inline const std::string& ScratchDir();

inline void RemoveScratchDir() {
  for (const std::string& name : ScratchNames()) unlink((ScratchDir() + "/" + name).c_str());
  rmdir(ScratchDir().c_str());
}

// A directory made once per process, on /dev/shm where there is one, and
// removed at exit. Never destroyed, so that the exit handler can still use it.
inline const std::string& ScratchDir() {
  static const std::string* const dir = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/strpack-fuzz.XXXXXX";
    FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    return new std::string(tmpl);
  }();
  static const bool cleanup = atexit(RemoveScratchDir) == 0;
  (void)cleanup;
  return *dir;
}

inline void WriteWhole(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0, path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0, path);
    done += static_cast<size_t>(n);
  }
  FUZZ_CHECK(close(fd) == 0, path);
}

// The whole file, or nothing when it does not exist.
inline bool ReadWhole(const std::string& path, std::string* bytes) {
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

// The names in the scratch directory, sorted.
inline std::vector<std::string> ScratchNames() { return ListDir(ScratchDir()); }

inline std::string Join(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

}  // namespace strpack::fuzz

#endif  // STRPACK_FUZZ_FUZZ_UTIL_H_
