/*
 * Finds the line number for a NUL's report by rereading the file, and judges the other limits from
 * the tally alone.
 */
#include "pack/limits.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/messages.h"

namespace strpack::pack {

namespace {

// The bytes read at a time to count the lines before a NUL.
constexpr size_t kLineCountBuffer = 128 * 1024;

}  // namespace

uint64_t LineOfOffset(int fd, uint64_t offset) {
  std::vector<char> buf(kLineCountBuffer);
  uint64_t line = 1, pos = 0;
  while (pos < offset) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), offset - pos));
    const ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(pos));
    // A read error or an early end stops the count, and the result then covers only the bytes
    // read.
    if (n <= 0) break;
    line += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
    pos += static_cast<uint64_t>(n);
  }
  return line;
}

std::string NulMessage(const std::string& name, uint64_t line) {
  return name + ": line " + std::to_string(line) +
         ": holds a NUL byte, which a data file cannot store";
}

bool WithinLimits(const std::string& name, const Tally& tally, std::string* err) {
  const uint64_t size = DataFileSize(tally);
  // Tested before the size, because the tally keeps lengths for at most kMaxStrings strings and
  // its size means little beyond that.
  if (tally.strings > kMaxStrings) {
    *err = name + ": " + TooManyStrings(tally.strings);
    return false;
  }
  if (size > kMaxDataFileSize) {
    *err = name + ": the data file would take " + std::to_string(size) +
           " bytes, more than the 4 GiB (" + std::to_string(kMaxDataFileSize) +
           " bytes) its offsets can address";
    return false;
  }
  return true;
}

}  // namespace strpack::pack
