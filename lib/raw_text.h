// A string read into memory of malloc's that is not filled before the read
// fills it, as std::string::resize fills it: for strget, which prints it
// from there. Not installed.

#ifndef STRPACK_LIB_RAW_TEXT_H_
#define STRPACK_LIB_RAW_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/datafile.h"
#include "lib/reader.h"

namespace strpack {

// `size` bytes at `data`, from malloc, grown by realloc; after a read that
// succeeded, data[size] is the string's NUL. FreeRawText frees it.
struct RawText {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// ReadString into *text, with the same checks and messages; where memory
// runs out, the system's message for it.
inline bool ReadRawString(const DataFile& file, uint32_t index, RawText* text, std::string* err) {
  const strpack_source source = core::SourceOf(file);
  strpack_text read = {text->data, text->size, text->capacity};
  strpack_failure failure;
  const bool ok = strpack_core_read_text(&source, index, &read, &failure);
  text->data = read.data;
  text->size = read.size;
  text->capacity = read.capacity;
  return ok || core::Fail(failure, file.name, err);
}

// Frees text->data and empties *text.
inline void FreeRawText(RawText* text) {
  strpack_text read = {text->data, text->size, text->capacity};
  strpack_core_free_text(&read);
  *text = RawText();
}

}  // namespace strpack

#endif  // STRPACK_LIB_RAW_TEXT_H_
