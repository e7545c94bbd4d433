// The C++ interface of the reading library: open a data file, check its
// header, offset table and length, and read any one string by its table
// entry. It passes std::string, built with the standard library's C++11
// string ABI (libstdc++'s default): a program built with
// _GLIBCXX_USE_CXX11_ABI=0 does not link with it. C programs, and other
// languages, use the C interface (strpack.h).

#ifndef STRPACK_LIB_DATAFILE_H_
#define STRPACK_LIB_DATAFILE_H_

#include <cstdint>
#include <string>
#include <vector>

// Found beside this file where it is installed (include/strpack/), and in
// common/ through the include path in the tree.
#include "export.h"
#include "header.h"

namespace strpack {

// An open data file. It owns its descriptor from OpenDataFile (or from the
// caller's open before ReadIndex) until CloseDataFile, which is called once.
// A copy shares the descriptor: after CloseDataFile on one, no copy may be
// read. Any number of threads may call ReadString on one DataFile at once,
// which reads by offset and changes nothing; opening, ReadIndex and closing
// it must not overlap with any other use.
struct DataFile {
  std::string name;  // the file's name in every message
  int fd = -1;
  Header header;
  std::vector<uint32_t> offsets;  // one per string
};

// Opens `name` and reads its header and offset table, leaving the file
// positioned at the first body. Refuses a file too short to hold them and a
// count beyond kMaxStrings. On failure the file is closed.
STRPACK_EXPORT bool OpenDataFile(const std::string& name, DataFile* file,
                                 std::string* err);

// The same, on a file already open on file->fd and positioned at its start,
// whose messages name file->name (the caller sets it). Refuses, with the
// message, a file that cannot be read by offset, such as a pipe: ReadString
// could read none of its strings. Does not close the file on failure.
STRPACK_EXPORT bool ReadIndex(DataFile* file, std::string* err);

// Decodes the header from the first `n` bytes of the data file `name`, at
// `raw`. Fails with the message when they are fewer than a header or the
// count is beyond kMaxStrings.
STRPACK_EXPORT bool CheckHeader(const std::string& name, const char* raw, size_t n,
                                Header* header, std::string* err);

// Fails with the message when the first `n` bytes of the data file `name`
// stop short of the end of the offset table that `header` announces.
STRPACK_EXPORT bool CheckTable(const std::string& name, const Header& header, uint64_t n,
                               std::string* err);

// Fails with the message when the data file `name` is known to hold `n`
// bytes (read so far, or its size) and `n` is past 4 GiB: its offsets address no more, so such a
// file is not a data file (and one that never ends, such as /dev/zero, is
// not read forever).
STRPACK_EXPORT bool CheckLength(const std::string& name, uint64_t n, std::string* err);

// Reads string `index` into *text, reading only that string. Fails on an
// index out of range, an entry that points outside the bodies, or a string
// that the file ends before its NUL.
STRPACK_EXPORT bool ReadString(const DataFile& file, uint32_t index, std::string* text,
                               std::string* err);

// Closes file->fd if it is open and sets it to -1; calling it again does
// nothing.
STRPACK_EXPORT void CloseDataFile(DataFile* file);

}  // namespace strpack

#endif  // STRPACK_LIB_DATAFILE_H_
