#include "lib/datafile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/sys.h"

namespace strpack {

namespace {

// The most bytes ReadString reads at once.
constexpr size_t kStringReadSize = 128 * 1024;

std::string NotValid(const std::string& name, const char* why) {
  return name + ": not a valid data file (" + why + ")";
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
    *err = name + ": " + std::to_string(header->count) +
           " strings, more than the limit of " + std::to_string(kMaxStrings);
    return false;
  }
  return true;
}

bool CheckTable(const std::string& name, const Header& header, uint64_t n,
                std::string* err) {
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

bool ReadIndex(DataFile* file, std::string* err) {
  if (lseek(file->fd, 0, SEEK_CUR) < 0) {
    const bool pipe = errno == ESPIPE;
    *err = ErrorReport(file->name);
    if (pipe) *err += " (strings are read by offset; give the data file itself)";
    return false;
  }
  char raw[kHeaderSize];
  const ssize_t n = ReadFull(file->fd, raw, sizeof raw);
  if (n < 0) {
    *err = ErrorReport(file->name);
    return false;
  }
  if (!CheckHeader(file->name, raw, static_cast<size_t>(n), &file->header, err)) {
    return false;
  }
  const uint32_t count = file->header.count;
  std::vector<char> table(kOffsetSize * count);
  const ssize_t t = ReadFull(file->fd, table.data(), table.size());
  if (t < 0) {
    *err = ErrorReport(file->name);
    return false;
  }
  if (!CheckTable(file->name, file->header, kHeaderSize + static_cast<uint64_t>(t), err)) {
    return false;
  }
  file->offsets.resize(count);
  for (uint32_t i = 0; i < count; i++) {
    file->offsets[i] = DecodeFixed32(table.data() + kOffsetSize * i);
  }
  return true;
}

bool OpenDataFile(const std::string& name, DataFile* file, std::string* err) {
  *file = DataFile();
  file->name = name;
  file->fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) {
    *err = ErrorReport(name);
    return false;
  }
  if (!ReadIndex(file, err)) {
    CloseDataFile(file);
    return false;
  }
  return true;
}

bool ReadString(const DataFile& file, uint32_t index, std::string* text,
                std::string* err) {
  text->clear();
  const uint32_t count = static_cast<uint32_t>(file.offsets.size());
  if (index >= count) {
    *err = file.name + ": no string " + std::to_string(index) + " (the file has " +
           std::to_string(count) + ")";
    return false;
  }
  const uint64_t begin = file.offsets[index];
  if (begin < BodiesOffset(count)) {
    *err = NotValid(file.name, "an offset points into the header or table");
    return false;
  }
  // The next entry tells how much to read, at most a block at a time: it may
  // point far past the end of a bad file. The last string is read in pieces.
  size_t want = 4096;
  if (index + 1 < count && file.offsets[index + 1] > begin) {
    want = std::min<size_t>(file.offsets[index + 1] - begin, kStringReadSize);
  }
  uint64_t pos = begin;
  std::vector<char> buf;
  for (;;) {
    buf.resize(want);
    const ssize_t n = pread(file.fd, buf.data(), want, static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = ErrorReport(file.name);
      return false;
    }
    if (n == 0) {
      *err = NotValid(file.name, pos == begin ? "a table entry points past its end"
                                              : "a string is cut off before its NUL");
      return false;
    }
    const void* nul = memchr(buf.data(), '\0', static_cast<size_t>(n));
    if (nul != nullptr) {
      text->append(buf.data(), static_cast<const char*>(nul) - buf.data());
      return true;
    }
    text->append(buf.data(), static_cast<size_t>(n));
    pos += static_cast<uint64_t>(n);
    want = kStringReadSize;
  }
}

void CloseDataFile(DataFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
}

}  // namespace strpack
