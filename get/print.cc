#include "get/print.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace strpack::get {

namespace {

// The buffer is written out once it holds this much; a longer piece is
// written from where it lies.
constexpr size_t kPrintBuffer = 64 * 1024;

bool WriteAll(int fd, std::string_view bytes, std::string* err) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = std::string("standard output: ") + strerror(n < 0 ? errno : EIO);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool Print(Printer* printer, std::string_view bytes, std::string* err) {
  if (printer->buffer.size() + bytes.size() <= kPrintBuffer) {
    printer->buffer.append(bytes);
    return true;
  }
  if (!FlushPrinter(printer, err)) return false;
  if (bytes.size() >= kPrintBuffer) return WriteAll(printer->fd, bytes, err);
  printer->buffer.assign(bytes);
  return true;
}

bool FlushPrinter(Printer* printer, std::string* err) {
  const bool ok = WriteAll(printer->fd, printer->buffer, err);
  printer->buffer.clear();
  return ok;
}

}  // namespace strpack::get
