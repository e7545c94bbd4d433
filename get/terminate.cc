#include "get/terminate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace strpack::get {

namespace {

// The name written so far into a buffer of `size` bytes.
struct NameBuffer {
  char* out;
  size_t size;
  size_t used = 0;
};

// Appends `n` bytes of `text`, keeping a byte for the NUL.
bool Append(NameBuffer* name, const char* text, size_t n) {
  if (n >= name->size - name->used) return false;
  memcpy(name->out + name->used, text, n);
  name->used += n;
  return true;
}

// Reads a source name, "<length><identifier>", at *p into *name after a "::"
// where it is not the first part; false where none stands there.
bool AppendSourceName(const char** p, bool first, NameBuffer* name) {
  if (**p < '1' || **p > '9') return false;
  size_t n = 0;
  for (; **p >= '0' && **p <= '9'; ++*p) {
    n = n * 10 + static_cast<size_t>(**p - '0');
    if (n >= name->size) return false;
  }
  if (memchr(*p, '\0', n) != nullptr) return false;
  // The compiler's name for an anonymous namespace.
  static constexpr char kAnonymous[] = "(anonymous namespace)";
  const bool anonymous = n > 10 && memcmp(*p, "_GLOBAL__N", 10) == 0;
  if ((!first && !Append(name, "::", 2)) ||
      !(anonymous ? Append(name, kAnonymous, sizeof kAnonymous - 1) : Append(name, *p, n))) {
    return false;
  }
  *p += n;
  return true;
}

}  // namespace

bool WriteClassName(const char* mangled, char* out, size_t size) {
  if (size == 0) return false;
  NameBuffer name{out, size};
  const char* p = mangled;
  const bool nested = *p == 'N';
  if (nested) p++;
  const bool in_std = p[0] == 'S' && p[1] == 't';
  if (in_std) {
    if (!Append(&name, "std", 3)) return false;
    p += 2;
  }
  int sources = 0;
  while (*p >= '0' && *p <= '9') {
    if (!AppendSourceName(&p, !in_std && sources == 0, &name)) return false;
    sources++;
  }
  if (nested) {
    if (*p != 'E') return false;
    p++;
  }
  // Outside N...E a name has one part after the std:: it may have.
  if (*p != '\0' || sources == 0 || (!nested && sources > 1)) return false;
  out[name.used] = '\0';
  return true;
}

void EndOnUncaughtException() {
  static bool terminating = false;
  if (terminating) {
    fprintf(stderr, "%s", "terminate called recursively\n");
    abort();
  }
  terminating = true;
#if defined(__GLIBCXX__)
  const std::type_info* type = abi::__cxa_current_exception_type();
#else
  const std::type_info* type = nullptr;
#endif
  if (type == nullptr) {
    fprintf(stderr, "%s", "terminate called without an active exception\n");
    abort();
  }
  char name[256];
  const char* mangled = type->name();
  fprintf(stderr, "terminate called after throwing an instance of '%s'\n",
          WriteClassName(mangled, name, sizeof name) ? name : mangled);
  try {
    throw;
  } catch (const std::exception& e) {
    fprintf(stderr, "  what():  %s\n", e.what());
  } catch (...) {
  }
  abort();
}

}  // namespace strpack::get
