#include "get/print.h"


#include "common/sys.h"

namespace strpack::get {

namespace {

// The buffer is written out once it holds this much; a longer piece is
// written from where it lies.
constexpr size_t kPrintBuffer = 64 * 1024;

bool WriteOut(int fd, std::string_view bytes, std::string* err) {
  if (WriteAll(fd, bytes.data(), bytes.size())) return true;
  *err = ErrorReport("standard output");
  return false;
}

}  // namespace

bool Print(Printer* printer, std::string_view bytes, std::string* err) {
  if (printer->buffer.size() + bytes.size() <= kPrintBuffer) {
    printer->buffer.append(bytes);
    return true;
  }
  if (!FlushPrinter(printer, err)) return false;
  if (bytes.size() >= kPrintBuffer) return WriteOut(printer->fd, bytes, err);
  printer->buffer.assign(bytes);
  return true;
}

bool FlushPrinter(Printer* printer, std::string* err) {
  const bool ok = WriteOut(printer->fd, printer->buffer, err);
  printer->buffer.clear();
  return ok;
}

}  // namespace strpack::get
