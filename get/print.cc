#include "get/print.h"

#include "common/sys.h"

namespace strpack::get {

namespace {

// The buffer is written out once it holds this much; a piece of
// kDirectPiece bytes or more is written from where it lies, after what the
// buffer holds, rather than copied.
constexpr size_t kPrintBuffer = 64 * 1024;
constexpr size_t kDirectPiece = 4 * 1024;

bool WriteOut(int fd, std::string_view bytes, std::string* err) {
  if (WriteAll(fd, bytes.data(), bytes.size())) return true;
  *err = ErrorReport("standard output");
  return false;
}

}  // namespace

bool Print(Printer* printer, std::string_view bytes, std::string* err) {
  if (bytes.size() >= kDirectPiece) {
    return FlushPrinter(printer, err) && WriteOut(printer->fd, bytes, err);
  }
  if (printer->buffer.size() + bytes.size() > kPrintBuffer && !FlushPrinter(printer, err)) {
    return false;
  }
  printer->buffer.append(bytes);
  return true;
}

bool FlushPrinter(Printer* printer, std::string* err) {
  if (printer->buffer.empty()) return true;
  const bool ok = WriteOut(printer->fd, printer->buffer, err);
  printer->buffer.clear();
  return ok;
}

}  // namespace strpack::get
