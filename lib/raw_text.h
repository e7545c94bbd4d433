// A string read into memory of malloc's that is not filled before the read
// fills it, as std::string::resize fills it: for the library's C interface,
// which hands that memory to its caller, and for strget. Not installed.

#ifndef STRPACK_LIB_RAW_TEXT_H_
#define STRPACK_LIB_RAW_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/datafile.h"

namespace strpack {

// `size` bytes at `data`, from malloc, grown by realloc; after a read that
// succeeded, data[size] is the string's NUL. FreeRawText frees it.
struct RawText {
  char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// ReadString into *text, with the same checks and messages. Throws
// std::bad_alloc where memory runs out, as ReadString does.
bool ReadRawString(const DataFile& file, uint32_t index, RawText* text, std::string* err);

// Frees text->data and empties *text.
void FreeRawText(RawText* text);

}  // namespace strpack

#endif  // STRPACK_LIB_RAW_TEXT_H_
