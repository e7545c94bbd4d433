// The C interface when memory runs out: every allocation of a call fails in
// turn, from the first on, and each time the call fails with a message
// instead of throwing or crashing, and leaves no descriptor open. A binary
// of its own, since it replaces operator new for all the code linked into
// it.

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "lib/strpack.h"
#include "tests/test_util.h"

namespace {

// Allocations left before one fails; negative: none fails.
long g_allocations_left = -1;

void* Allocate(std::size_t size) {
  if (g_allocations_left == 0) throw std::bad_alloc();
  if (g_allocations_left > 0) g_allocations_left--;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
template <typename Call>
void FailEachAllocation(Call call) {
  for (long n = 0;; n++) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    const int before = OpenDescriptors();
    ASSERT_GT(before, 0) << "no /proc/self/fd";
    g_allocations_left = n;
    const bool ok = call();
    g_allocations_left = -1;
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor was left open";
    if (ok) return;
    const std::string message = strpack_last_error();
    EXPECT_NE(message.find(std::strerror(ENOMEM)), std::string::npos) << message;
    ASSERT_LT(n, 1000) << "never succeeded";
  }
}

TEST(CApiOutOfMemory, EveryAllocationMayFail) {
  TempDir dir;
  const std::string path = dir.Path("f.dat");
  WriteFile(path, BuildDataFile({"alpha\n", std::string(5000, 'b'), "gamma"}, {1, 0, 0}));
  FailEachAllocation([&] {
    strpack_file* file = strpack_open(path.c_str());
    strpack_close(file);
    return file != nullptr;
  });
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
  FailEachAllocation([&] {
    size_t length = 0;
    char* text = strpack_read_alloc(file, 1, &length);
    strpack_free(text);
    return text != nullptr && length == 5000;
  });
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
