// strget's operator new and delete, and the C++ library's throws: memory
// that runs out ends the run (get/memory.h) and nothing in strget throws,
// so that it links none of the run-time's exception machinery and its
// imports. In the program alone, not in get_lib, so that the tests keep the
// run-time's own.

#include <cstdlib>
#include <new>

#include "get/memory.h"

namespace {

void* Allocate(size_t size) {
  void* const p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) strpack::get::EndForWantOfMemory();
  return p;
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
// the exception machinery back. A length or a place out of range is a fault
// of strget's, which checks every size it is given first: said, and the run
// ends as failed.
namespace std {
void __throw_bad_alloc() { strpack::get::EndForWantOfMemory(); }
void __throw_bad_array_new_length() { strpack::get::EndForWantOfMemory(); }
void __throw_length_error(const char* what) { strpack::get::EndWithMessage("strget", what); }
void __throw_out_of_range_fmt(const char* what, ...) {
  strpack::get::EndWithMessage("strget", what);
}
}  // namespace std
#endif
