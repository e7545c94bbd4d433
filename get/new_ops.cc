// strget's operator new and delete, and the C++ library's throws: memory
// that runs out ends the run (get/memory.h) and nothing in strget throws,
// so that it links none of the run-time's exception machinery and its
// imports. In the program alone, not in get_lib, so that the tests keep the
// run-time's own.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "get/memory.h"

namespace {

void* Allocate(size_t size) {
  void* const p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) strpack::get::EndForWantOfMemory();
  return p;
}

// A container asked for more than it can hold: a fault of strget's, which
// checks every size it is given first. Said, and the run ends as failed.
[[noreturn]] void EndForFault(const char* what) {
  static constexpr char kStart[] = "strget: ";
  if (write(2, kStart, sizeof kStart - 1) < 0 || write(2, what, strlen(what)) < 0 ||
      write(2, "\n", 1) < 0) {
    _exit(255);
  }
  _exit(255);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

#if defined(__GLIBCXX__)
// The C++ library's containers call these where they would throw, built
// without exceptions as well; its own definitions throw, which would bring
// the exception machinery back.
namespace std {
void __throw_bad_alloc() { strpack::get::EndForWantOfMemory(); }
void __throw_bad_array_new_length() { strpack::get::EndForWantOfMemory(); }
void __throw_length_error(const char* what) { EndForFault(what); }
void __throw_out_of_range_fmt(const char* what, ...) { EndForFault(what); }
}  // namespace std
#endif
