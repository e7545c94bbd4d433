// The C interface when memory runs out: every allocation of a call fails in
// turn, from the first on, and each time the call fails with a message
// instead of crashing, and leaves no descriptor open. A binary of its own,
// linked with the library's objects with malloc, calloc and realloc wrapped
// (ld --wrap, tests/CMakeLists.txt), so that the failures reach the
// library's own calls of them.

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/strpack.h"
#include "tests/test_util.h"

namespace {

// Allocations left before one fails; negative: none fails.
long g_allocations_left = -1;

// Whether the next allocation may go ahead; counts it.
bool MayAllocate() {
  if (g_allocations_left == 0) return false;
  if (g_allocations_left > 0) g_allocations_left--;
  return true;
}

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t size);

void* __wrap_malloc(size_t size) {
  if (!MayAllocate()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

void* __wrap_calloc(size_t n, size_t size) {
  if (!MayAllocate()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(n, size);
}

void* __wrap_realloc(void* p, size_t size) {
  if (!MayAllocate()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_realloc(p, size);
}
}  // extern "C"

namespace strpack {
namespace {

// The descriptors this process has open, counted in /proc/self/fd (the
// count includes the one that reads it).
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) n++;
  closedir(dir);
  return n;
}

// Runs `call` with the n-th allocation failing, n = 0, 1, ..., until it
// succeeds; each failure must give NULL or -1 and a message (the system's
// text for ENOMEM at least), and each call, failed or not, must leave as
// many descriptors open as there were before it.
// Returns how many allocations failed before it succeeded.
template <typename Call>
long FailEachAllocation(Call call) {
  for (long n = 0;; n++) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    const int before = OpenDescriptors();
    if (before <= 0) {
      ADD_FAILURE() << "no /proc/self/fd";
      return n;
    }
    g_allocations_left = n;
    const bool ok = call();
    g_allocations_left = -1;
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor was left open";
    if (ok) return n;
    const std::string message = strpack_last_error();
    EXPECT_NE(message.find(std::strerror(ENOMEM)), std::string::npos) << message;
    if (n >= 1000) {
      ADD_FAILURE() << "never succeeded";
      return n;
    }
  }
}

TEST(CApiOutOfMemory, EveryAllocationMayFail) {
  TempDir dir;
  const std::string path = dir.Path("f.dat");
  WriteFile(path, BuildDataFile({"alpha\n", std::string(5000, 'b'), "gamma"}, {1, 0, 0}));
  // The handle at least is allocated.
  EXPECT_GE(FailEachAllocation([&] {
              strpack_file* file = strpack_open(path.c_str());
              strpack_close(file);
              return file != nullptr;
            }),
            1);
  // A file refused, with its message built while it is open.
  const std::string bad = dir.Path("bad.dat");
  WriteFile(bad, BuildDataFile({"a", "b"}).substr(0, 24));
  FailEachAllocation([&] {
    strpack_file* file = strpack_open(bad.c_str());
    strpack_close(file);
    return file == nullptr &&
           std::strstr(strpack_last_error(), "shorter than its offset table") != nullptr;
  });
  g_allocations_left = -1;
  strpack_file* file = strpack_open(path.c_str());
  ASSERT_NE(file, nullptr) << strpack_last_error();
  FailEachAllocation([&] {
    char buf[8];
    return strpack_read(file, 1, buf, sizeof buf) == 5000;
  });
  EXPECT_GE(FailEachAllocation([&] {
              size_t length = 0;
              char* text = strpack_read_alloc(file, 1, &length);
              strpack_free(text);
              return text != nullptr && length == 5000;
            }),
            1);
  // Past the few reads after which the whole table is read, where a failed
  // allocation leaves the strings read entry by entry.
  for (int i = 0; i < 8; i++) {
    FailEachAllocation([&] {
      char buf[8];
      return strpack_read(file, 2, buf, sizeof buf) == 5;
    });
  }
  strpack_close(file);
}

}  // namespace
}  // namespace strpack
