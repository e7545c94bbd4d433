// The C++ interface of the reading library: open a data file, check its
// header against its size, and read any one string by its table entry. Each
// function is inline, a layer over the reading core (reader.h), so that the
// library itself holds no C++ and needs no C++ run-time. C programs, and
// other languages, use the C interface (strpack.h).

#ifndef STRPACK_LIB_DATAFILE_H_
#define STRPACK_LIB_DATAFILE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Found beside this file where it is installed (include/strpack/), and in
// common/ through the include path in the tree.
#include "export.h"
#include "header.h"
#include "reader.h"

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

// What the layer hands the core and back; not part of the interface.
namespace core {

// The core's numbers of the format are header.h's.
static_assert(STRPACK_HEADER_SIZE == kHeaderSize && STRPACK_OFFSET_SIZE == kOffsetSize &&
                  STRPACK_SECTION_SLOTS == kSectionSlots && STRPACK_MAX_STRINGS == kMaxStrings,
              "reader.h and header.h describe the same format");

// The message of `failure` about `name`.
inline std::string Message(const strpack_failure& failure, const std::string& name) {
  const size_t length = strpack_core_message(&failure, name.c_str(), nullptr, 0);
  std::string text(length + 1, '\0');
  strpack_core_message(&failure, name.c_str(), &text[0], text.size());
  text.resize(length);
  return text;
}

inline bool Fail(const strpack_failure& failure, const std::string& name, std::string* err) {
  *err = Message(failure, name);
  return false;
}

inline Header FromCore(const strpack_header& read) {
  Header header;
  header.count = read.count;
  header.longest = read.longest;
  header.shortest = read.shortest;
  for (int slot = 0; slot < kSectionSlots; slot++) header.sections[slot] = read.sections[slot];
  header.reserved = read.reserved;
  return header;
}

// What a read of `file` needs: the table where ReadTable has read it.
inline strpack_source SourceOf(const DataFile& file) {
  const uint32_t count = file.header.count;
  strpack_source source;
  source.fd = file.fd;
  source.count = count;
  source.size_known = file.size_known;
  source.size = file.size;
  source.offsets = count > 0 && file.offsets.size() == count ? file.offsets.data() : nullptr;
  return source;
}

// Fills *file from what the core read of it.
inline void Opened(const strpack_header& header, const strpack_source& source, DataFile* file) {
  file->fd = source.fd;
  file->header = FromCore(header);
  file->size_known = source.size_known;
  file->size = source.size;
}

}  // namespace core

// The one rule for what is a data file, as far as its first bytes and its
// size tell, in the order every reader applies it: no longer than 4 GiB,
// a whole header, a count within kMaxStrings, a whole offset table. `raw`
// holds the file's first `n` bytes; `size` is its size, or the bytes known
// so far (n) where the size is not known. Decodes the header into *header.
inline bool CheckDataFile(const std::string& name, const char* raw, size_t n, uint64_t size,
                          Header* header, std::string* err) {
  strpack_header read;
  strpack_failure failure;
  if (!strpack_core_check_data_file(raw, n, size, &read, &failure)) {
    return core::Fail(failure, name, err);
  }
  *header = core::FromCore(read);
  return true;
}

// The parts of that rule: the header from the first `n` bytes at `raw`
// (whole, and a count within the limit; a count over it is decoded too) ...
inline bool CheckHeader(const std::string& name, const char* raw, size_t n, Header* header,
                        std::string* err) {
  strpack_header read;
  strpack_failure failure;
  const bool ok = strpack_core_check_header(raw, n, &read, &failure);
  if (ok || failure.fault == STRPACK_FAULT_TOO_MANY) *header = core::FromCore(read);
  return ok || core::Fail(failure, name, err);
}

// ... the first `n` bytes reach past the offset table that `header`
// announces ...
inline bool CheckTable(const std::string& name, const Header& header, uint64_t n,
                       std::string* err) {
  strpack_failure failure;
  return strpack_core_check_table(header.count, n, &failure) || core::Fail(failure, name, err);
}

// ... and a file known to hold `n` bytes (read so far, or its size) is not
// past 4 GiB: its offsets address no more, so such a file is not a data file
// (and one that never ends, such as /dev/zero, is not read forever).
inline bool CheckLength(const std::string& name, uint64_t n, std::string* err) {
  strpack_failure failure;
  return strpack_core_check_length(n, &failure) || core::Fail(failure, name, err);
}

// Reads and checks the header of a file already open on file->fd, whose
// messages name file->name (the caller sets it); its file position is
// neither used nor moved. Refuses, with the message, a pipe or socket, which
// cannot be read by offset, and a file that CheckDataFile refuses, with the
// size where the file is a regular one. Does not close the file on failure.
inline bool ReadIndex(DataFile* file, std::string* err) {
  strpack_header header;
  strpack_source source;
  strpack_failure failure;
  if (!strpack_core_read_index(file->fd, &header, &source, &failure)) {
    return core::Fail(failure, file->name, err);
  }
  core::Opened(header, source, file);
  return true;
}

// Opens `name` without waiting (a FIFO that no process writes is refused,
// not waited for) and reads and checks its header as ReadIndex does. On
// failure, an allocation's included, the file is closed.
inline bool OpenDataFile(const std::string& name, DataFile* file, std::string* err) {
  *file = DataFile();
  file->name = name;
  strpack_header header;
  strpack_source source;
  strpack_failure failure;
  if (!strpack_core_open(name.c_str(), &header, &source, &failure)) {
    return core::Fail(failure, name, err);
  }
  core::Opened(header, source, file);
  return true;
}

// Reads the whole offset table into file->offsets, for a caller about to
// read many strings: each ReadString after it reads the string alone.
// Fails, leaving file->offsets as it was, where the file ends inside the
// table.
inline bool ReadTable(DataFile* file, std::string* err) {
  std::vector<uint32_t> offsets(file->header.count);
  strpack_source source = core::SourceOf(*file);
  strpack_failure failure;
  if (!strpack_core_read_table(&source, offsets.data(), &failure)) {
    return core::Fail(failure, file->name, err);
  }
  file->offsets = std::move(offsets);
  return true;
}

// Reads string `index` into *text: its table entry and the next one (unless
// ReadTable has read them), then the string up to its NUL. Fails on an index
// out of range and, as "not a valid data file (...)", on an entry that points
// into the header or table or past the end, a next entry not past this one,
// a string that the file ends before its NUL, and a table that the file no
// longer holds whole; and, with the system's message, where a read fails or
// memory runs out.
inline bool ReadString(const DataFile& file, uint32_t index, std::string* text, std::string* err) {
  const strpack_source source = core::SourceOf(file);
  strpack_text read = {nullptr, 0, 0};
  strpack_failure failure;
  const bool ok = strpack_core_read_text(&source, index, &read, &failure);
  if (ok) {
#if defined(__cpp_exceptions)
    try {
      text->assign(read.data, read.size);
    } catch (...) {
      strpack_core_free_text(&read);
      throw;
    }
#else
    // Built without exceptions, a failed allocation does not return here.
    text->assign(read.data, read.size);
#endif
  } else {
    text->clear();
  }
  strpack_core_free_text(&read);
  return ok || core::Fail(failure, file.name, err);
}

// Closes file->fd if it is open and sets it to -1; calling it again does
// nothing.
inline void CloseDataFile(DataFile* file) {
  strpack_core_close(file->fd);
  file->fd = -1;
}

}  // namespace strpack

#endif  // STRPACK_LIB_DATAFILE_H_
