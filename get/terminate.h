// The end of a strget run that an exception nobody caught ends (memory run
// out): the lines the C++ run-time's default handler prints, without its
// demangler, whose C library imports the loader would bind at every start.

#ifndef STRPACK_GET_TERMINATE_H_
#define STRPACK_GET_TERMINATE_H_

#include <cstddef>

namespace strpack::get {

// Writes into `out` (NUL-ended, at most `size` bytes with the NUL) the
// name of the class whose mangled type name is `mangled`, as the demangler
// writes it: "St9bad_alloc" gives "std::bad_alloc". Takes plain and nested
// class names (std:: ones among them); false for any other kind of name,
// and for one that does not fit.
bool WriteClassName(const char* mangled, char* out, size_t size);

// Prints "terminate called after throwing an instance of 'NAME'" and, for
// a std::exception, "  what():  WHAT" on the standard error (the mangled
// name where WriteClassName does not take it), then aborts.
[[noreturn]] void EndOnUncaughtException();

}  // namespace strpack::get

#endif  // STRPACK_GET_TERMINATE_H_
