/*
 * Collects small pieces in the printer's buffer and sends large ones straight on, in call order;
 * the last small pieces stay buffered until the caller runs FlushPrinter.
 */
#include "get/print.h"

#include <cstring>

#include "common/sys.h"

namespace strpack::get {

namespace {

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
  // A piece here is under 4096 bytes, so it fits after a flush: with 65000 used, 536 more fill the
  // buffer exactly, 537 flush first.
  if (printer->used + bytes.size() > kPrintBuffer && !FlushPrinter(printer, err)) return false;
  if (!bytes.empty()) memcpy(printer->buffer + printer->used, bytes.data(), bytes.size());
  printer->used += bytes.size();
  return true;
}

bool FlushPrinter(Printer* printer, std::string* err) {
  if (printer->used == 0) return true;
  const bool ok = WriteOut(printer->fd, std::string_view(printer->buffer, printer->used), err);
  // Emptied even on failure, so a later flush does not send these bytes again.
  printer->used = 0;
  return ok;
}

bool PrintStored(Printer* printer, const StringForm& form, const std::string& name, uint32_t index,
                 std::string_view text, std::string* err) {
  if (form.show_source && !Print(printer, "[" + name + ":" + std::to_string(index) + "]\n", err)) {
    return false;
  }
  if (!Print(printer, text, err)) return false;
  // The explicit length 1 keeps the NUL; measured as a C string, the view would be empty.
  if (form.nul_end) return Print(printer, std::string_view("", 1), err);
  if (form.show_source && (text.empty() || text.back() != '\n')) return Print(printer, "\n", err);
  return true;
}

}  // namespace strpack::get
