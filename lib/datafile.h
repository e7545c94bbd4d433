// The C++ interface of the reading library: open a data file, check its
// header against its size, and read any one string by its table entry. It
// passes std::string, built with the standard library's C++11 string ABI (libstdc++'s default): a
// program built with _GLIBCXX_USE_CXX11_ABI=0 does not link with it. C programs, and other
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
// which reads by offset and changes nothing; opening, ReadIndex, ReadTable
// and closing it must not overlap with any other use.
//
// Opening reads and checks the header alone, against the file's size where
// that is known; the table entries and the string a ReadString needs are
// read and checked when it runs, so that one string costs the same in a
// file of one string as in one of 16383. Everything is read through the
// descriptor: a file replaced or renamed while open is read as the file
// that was opened.
struct DataFile {
  std::string name;  // the file's name in every message
  int fd = -1;
  Header header;
  // The file's size at open, for a regular file; 0 for another kind.
  uint64_t size = 0;
  bool size_known = false;
  // The whole offset table once ReadTable has read it, else empty.
  std::vector<uint32_t> offsets;
};

// Opens `name` without waiting (a FIFO that no process writes is refused,
// not waited for) and reads and checks its header as ReadIndex does. On
// failure, an allocation's included, the file is closed.
STRPACK_EXPORT bool OpenDataFile(const std::string& name, DataFile* file, std::string* err);

// The same, on a file already open on file->fd, whose messages name
// file->name (the caller sets it); its file position is neither used nor
// moved. Refuses, with the message, a pipe or socket, which cannot be read
// by offset, and a file that CheckDataFile refuses, with the size where
// the file is a regular one. Does not close the file on failure.
STRPACK_EXPORT bool ReadIndex(DataFile* file, std::string* err);

// The one rule for what is a data file, as far as its first bytes and its
// size tell, in the order every reader applies it: no longer than 4 GiB,
// a whole header, a count within kMaxStrings, a whole offset table. `raw`
// holds the file's first `n` bytes; `size` is its size, or the bytes known
// so far (n) where the size is not known. Decodes the header into *header.
STRPACK_EXPORT bool CheckDataFile(const std::string& name, const char* raw, size_t n, uint64_t size,
                                  Header* header, std::string* err);

// The parts of that rule: the header from the first `n` bytes at `raw`
// (whole, and a count within the limit) ...
STRPACK_EXPORT bool CheckHeader(const std::string& name, const char* raw, size_t n, Header* header,
                                std::string* err);

// ... the first `n` bytes reach past the offset table that `header`
// announces ...
STRPACK_EXPORT bool CheckTable(const std::string& name, const Header& header, uint64_t n,
                               std::string* err);

// ... and a file known to hold `n` bytes (read so far, or its size) is not
// past 4 GiB: its offsets address no more, so such a file is not a data file
// (and one that never ends, such as /dev/zero, is not read forever).
STRPACK_EXPORT bool CheckLength(const std::string& name, uint64_t n, std::string* err);

// Reads the whole offset table into file->offsets, for a caller about to
// read many strings: each ReadString after it reads the string alone.
// Fails, leaving file->offsets empty, where the file ends inside the table.
STRPACK_EXPORT bool ReadTable(DataFile* file, std::string* err);

// Reads string `index` into *text: its table entry and the next one (unless
// ReadTable has read them), then the string up to its NUL. Fails on an index
// out of range and, as "not a valid data file (...)", on an entry that points
// into the header or table or past the end, a next entry not past this one,
// a string that the file ends before its NUL, and a table that the file no
// longer holds whole.
STRPACK_EXPORT bool ReadString(const DataFile& file, uint32_t index, std::string* text,
                               std::string* err);

// Closes file->fd if it is open and sets it to -1; calling it again does
// nothing.
STRPACK_EXPORT void CloseDataFile(DataFile* file);

}  // namespace strpack

#endif  // STRPACK_LIB_DATAFILE_H_
