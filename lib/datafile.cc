#include "lib/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/messages.h"
#include "common/sys.h"
#include "lib/raw_text.h"

namespace strpack {

namespace {

// The most bytes ReadString reads at once, and the first read of a string
// whose end neither the table nor the file's size tells.
constexpr size_t kStringReadSize = 128 * 1024;
constexpr size_t kUnboundedFirstRead = 4096;

// Where string `index` begins and where the next one does (0 for the last
// string, or where the table says nothing), from the table ReadTable read or
// from the file.
bool ReadExtent(const DataFile& file, uint32_t index, uint64_t* begin, uint64_t* next,
                std::string* err) {
  const uint32_t count = file.header.count;
  if (file.offsets.size() == count) {
    *begin = file.offsets[index];
    *next = index + 1 < count ? file.offsets[index + 1] : 0;
    return true;
  }
  char raw[2 * kOffsetSize];
  const size_t want = index + 1 < count ? 2 * kOffsetSize : kOffsetSize;
  const ssize_t n = PreadFull(file.fd, raw, want, kHeaderSize + uint64_t{kOffsetSize} * index);
  if (n < 0) {
    *err = ErrorReport(file.name);
    return false;
  }
  if (static_cast<size_t>(n) < want) {
    *err = NotValid(file.name, "shorter than its offset table");
    return false;
  }
  *begin = DecodeFixed32(raw);
  *next = want == 2 * kOffsetSize ? DecodeFixed32(raw + kOffsetSize) : 0;
  return true;
}

// How much of a string at `begin` to read first: up to the next entry, else
// (the last string) up to the file's end where that is known.
size_t FirstRead(const DataFile& file, uint64_t begin, uint64_t next) {
  if (next > begin) return static_cast<size_t>(std::min<uint64_t>(next - begin, kStringReadSize));
  if (file.size_known && file.size > begin) {
    return static_cast<size_t>(std::min<uint64_t>(file.size - begin, kStringReadSize));
  }
  return kUnboundedFirstRead;
}

}  // namespace

bool CheckHeader(const std::string& name, const char* raw, size_t n, Header* header,
                 std::string* err) {
  if (n < kHeaderSize) {
    *err = NotValid(name, "shorter than its header");
    return false;
  }
  *header = DecodeHeader(raw);
  if (header->count > kMaxStrings) {
    *err = NotValid(name, TooManyStrings(header->count));
    return false;
  }
  return true;
}

bool CheckTable(const std::string& name, const Header& header, uint64_t n, std::string* err) {
  if (n < BodiesOffset(header.count)) {
    *err = NotValid(name, "shorter than its offset table");
    return false;
  }
  return true;
}

bool CheckLength(const std::string& name, uint64_t n, std::string* err) {
  if (n > kMaxDataFileSize) {
    *err = NotValid(name, "longer than 4 GiB");
    return false;
  }
  return true;
}

bool CheckDataFile(const std::string& name, const char* raw, size_t n, uint64_t size,
                   Header* header, std::string* err) {
  return CheckLength(name, size, err) && CheckHeader(name, raw, n, header, err) &&
         CheckTable(name, *header, size, err);
}

bool ReadIndex(DataFile* file, std::string* err) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    *err = ErrorReport(file->name);
    return false;
  }
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    *err = ErrorMessage(file->name, ESPIPE) +
           " (strings are read by offset; give the data file itself)";
    return false;
  }
  file->size_known = S_ISREG(st.st_mode);
  file->size = file->size_known ? static_cast<uint64_t>(st.st_size) : 0;
  char raw[kHeaderSize];
  const ssize_t n = PreadFull(file->fd, raw, sizeof raw, 0);
  if (n < 0) {
    *err = ErrorReport(file->name);
    return false;
  }
  // Where the size is not known, the table is checked as it is read.
  Header header;
  const size_t got = static_cast<size_t>(n);
  if (file->size_known ? !CheckDataFile(file->name, raw, got, file->size, &header, err)
                       : !CheckHeader(file->name, raw, got, &header, err)) {
    return false;
  }
  file->header = header;
  return true;
}

bool OpenDataFile(const std::string& name, DataFile* file, std::string* err) {
  *file = DataFile();
  file->name = name;
  // O_NONBLOCK: a FIFO opens at once, to be refused; reads of the kinds of
  // file that are read do not depend on it. openat, which strget imports
  // anyway, spares the loader binding open too.
  file->fd = openat(AT_FDCWD, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file->fd < 0) {
    *err = ErrorReport(name);
    return false;
  }
  bool ok = false;
  try {
    ok = ReadIndex(file, err);
  } catch (...) {
    CloseDataFile(file);
    throw;
  }
  if (!ok) CloseDataFile(file);
  return ok;
}

bool ReadTable(DataFile* file, std::string* err) {
  const uint32_t count = file->header.count;
  std::vector<char> raw(uint64_t{kOffsetSize} * count);
  const ssize_t n = PreadFull(file->fd, raw.data(), raw.size(), kHeaderSize);
  if (n < 0) {
    *err = ErrorReport(file->name);
    return false;
  }
  if (!CheckTable(file->name, file->header, kHeaderSize + static_cast<uint64_t>(n), err)) {
    return false;
  }
  std::vector<uint32_t> offsets(count);
  for (uint32_t i = 0; i < count; i++) offsets[i] = DecodeFixed32(&raw[kOffsetSize * i]);
  file->offsets = std::move(offsets);
  return true;
}

namespace {

// The two buffers ReadStringInto reads into: how many bytes they hold, room
// for `size` bytes with the bytes before kept, and only the first `size`
// bytes kept.
size_t Size(const std::string* text) { return text->size(); }
size_t Size(const RawText* text) { return text->size; }

char* Room(std::string* text, size_t size) {
  text->resize(size);
  return text->data();
}

char* Room(RawText* text, size_t size) {
  if (size > text->capacity) {
    const size_t capacity = std::max(size, 2 * text->capacity);
    void* const grown = std::realloc(text->data, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    text->data = static_cast<char*>(grown);
    text->capacity = capacity;
  }
  text->size = size;
  return text->data;
}

void Keep(std::string* text, size_t size) { text->resize(size); }
void Keep(RawText* text, size_t size) { text->size = size; }

// What ReadString does, into either buffer.
template <typename Text>
bool ReadStringInto(const DataFile& file, uint32_t index, Text* text, std::string* err) {
  Keep(text, 0);
  const uint32_t count = file.header.count;
  if (index >= count) {
    *err = NoString(file.name, index, count);
    return false;
  }
  uint64_t begin = 0, next = 0;
  if (!ReadExtent(file, index, &begin, &next, err)) return false;
  if (begin < BodiesOffset(count)) {
    *err = NotValid(file.name, "an offset points into the header or table");
    return false;
  }
  if (file.size_known && begin >= file.size) {
    *err = NotValid(file.name, "a table entry points past its end");
    return false;
  }
  // Each string takes at least its NUL: the next one starts after it.
  if (index + 1 < count && next <= begin) {
    *err = NotValid(file.name, "a table entry is out of order");
    return false;
  }
  // Read in place, a block at a time: the next entry may point far past the
  // end of a bad file, and the last string's end is its NUL.
  size_t want = FirstRead(file, begin, next);
  uint64_t pos = begin;
  for (;;) {
    if (pos >= kMaxDataFileSize) {
      *err = NotValid(file.name, "longer than 4 GiB");
      return false;
    }
    const size_t have = Size(text);
    char* const room = Room(text, have + want) + have;
    const ssize_t n = pread(file.fd, room, want, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) {
      Keep(text, have);
      continue;
    }
    if (n <= 0) {
      const bool failed = n < 0;
      *err = failed ? ErrorReport(file.name)
                    : NotValid(file.name, pos == begin ? "a table entry points past its end"
                                                       : "a string is cut off before its NUL");
      Keep(text, 0);
      return false;
    }
    const void* nul = memchr(room, '\0', static_cast<size_t>(n));
    if (nul != nullptr) {
      Keep(text, have + static_cast<size_t>(static_cast<const char*>(nul) - room));
      return true;
    }
    Keep(text, have + static_cast<size_t>(n));
    pos += static_cast<uint64_t>(n);
    want = kStringReadSize;
  }
}

}  // namespace

bool ReadString(const DataFile& file, uint32_t index, std::string* text, std::string* err) {
  return ReadStringInto(file, index, text, err);
}

bool ReadRawString(const DataFile& file, uint32_t index, RawText* text, std::string* err) {
  return ReadStringInto(file, index, text, err);
}

void FreeRawText(RawText* text) {
  std::free(text->data);
  *text = RawText();
}

void CloseDataFile(DataFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}

}  // namespace strpack
