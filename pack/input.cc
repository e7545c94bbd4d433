#include "pack/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/sys.h"

namespace strpack::pack {

bool OpenInputFile(const std::string& name, char delimiter, size_t most, InputReading reading,
                   Input* input, std::string* err) {
  input->name = name;
  input->delimiter = delimiter;
  input->reading = reading;
  input->held = false;
  input->fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (input->fd < 0 || fstat(input->fd, &input->stat) != 0) {
    *err = ErrorReport(name);
    return false;
  }
  MakeFittedBlock(input->stat, most, kCarry, &input->block);
  return true;
}

void CloseInputFile(Input* input) {
  if (input->fd >= 0) close(input->fd);
  input->fd = -1;
}

bool StartPass(Input* input, std::string* err) {
  if (lseek(input->fd, 0, SEEK_SET) != 0) {
    // A pipe is the usual cause, and the system's text alone does not say
    // what to do about it.
    const bool pipe = errno == ESPIPE;
    *err = ErrorReport(input->name);
    if (pipe) *err += " (strpack reads its input twice; give it a file)";
    return false;
  }
  input->block.data[-1] = '\n';
  return true;
}

ssize_t ReadInputBlock(Input* input, std::string* err) {
  // Full blocks, so that both passes read the same ones.
  const ssize_t n = ReadFull(input->fd, input->block.data, input->block.size);
  if (n < 0) *err = ErrorReport(input->name);
  return n;
}

ssize_t ReadFirstBlock(Input* input, bool* at_end, std::string* err) {
  char* const data = input->block.data;
  const size_t size = input->block.size;
  size_t got = 0;
  *at_end = false;
  while (got < size) {
    const ssize_t n = ReadBlock(input->fd, data + got, size - got);
    if (n < 0) {
      *err = ErrorReport(input->name);
      return -1;
    }
    if (n == 0) {
      *at_end = true;
      return static_cast<ssize_t>(got);
    }
    got += static_cast<size_t>(n);
  }
  // A full block: whether a byte follows, without reading it, where the file
  // said it ends here. Elsewhere, or should the look fail, the next read
  // tells.
  char next;
  *at_end = S_ISREG(input->stat.st_mode) && static_cast<uint64_t>(input->stat.st_size) == got &&
            pread(input->fd, &next, 1, static_cast<off_t>(got)) == 0;
  return static_cast<ssize_t>(got);
}

}  // namespace strpack::pack
