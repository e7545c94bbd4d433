/*
 * Wraps the raw system calls in loops that hide EINTR and short transfers, leaving errno from the
 * failing call for ErrorReport to put into words. ReadFull loops over ReadBlock, while PreadFull
 * does its own retrying.
 */
#include "common/sys.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace strpack {

std::string ErrorMessage(const std::string& name, int error) {
  return name + ": " + strerror(error);
}

std::string ErrorReport(const std::string& name) { return ErrorMessage(name, errno); }

ssize_t ReadBlock(int fd, char* buf, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t ReadFull(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ReadBlock(fd, buf + got, size - got);
    if (n < 0) return -1;
    // The file ended: a result below `size` tells the caller so, without an error.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

ssize_t PreadFull(int fd, char* buf, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    // The offset moves on with `got`: after 100 of 300 bytes from offset 50, this asks for 200 at
    // 150.
    const ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace strpack
