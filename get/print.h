// strget's standard output: what it prints goes through one buffer written
// straight to descriptor 1, so that a failed write is reported once, where it
// fails, with its reason.

#ifndef STRPACK_GET_PRINT_H_
#define STRPACK_GET_PRINT_H_

#include <string>
#include <string_view>

namespace strpack::get {

struct Printer {
  int fd = 1;
  std::string buffer;
};

// Adds `bytes` to what is printed, writing the buffer out once it is full.
// Fails with "standard output: <system error text>".
bool Print(Printer* printer, std::string_view bytes, std::string* err);

// Writes out what the buffer holds. Fails as Print does.
bool FlushPrinter(Printer* printer, std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_PRINT_H_
