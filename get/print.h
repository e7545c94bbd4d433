// strget's standard output: what it prints goes through one buffer written
// straight to descriptor 1, so that a failed write is reported once, where it
// fails, with its reason.

#ifndef STRPACK_GET_PRINT_H_
#define STRPACK_GET_PRINT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace strpack::get {

// The buffer is written out once it holds this much; a piece of
// kDirectPiece bytes or more is written from where it lies, after what the
// buffer holds, rather than copied.
constexpr size_t kPrintBuffer = 64 * 1024;
constexpr size_t kDirectPiece = 4 * 1024;

// A buffer of its own, not a string: no allocation for the common run of one
// string.
struct Printer {
  int fd = 1;
  size_t used = 0;
  char buffer[kPrintBuffer];
};

// Adds `bytes` to what is printed, writing the buffer out once it is full.
// Fails with "standard output: <system error text>".
bool Print(Printer* printer, std::string_view bytes, std::string* err);

// Writes out what the buffer holds. Fails as Print does.
bool FlushPrinter(Printer* printer, std::string* err);

// How a string is printed: after its source line "[NAME:N]" (--show-source),
// with a line end added where it lacks one, that the next source line
// starts a line; with a NUL after it (-0), and then with no line end added.
struct StringForm {
  bool show_source = false;
  bool nul_end = false;
};

// Prints string `index` of data file `name`, `text`, in `form`.
bool PrintStored(Printer* printer, const StringForm& form, const std::string& name, uint32_t index,
                 std::string_view text, std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_PRINT_H_
