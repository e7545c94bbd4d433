// Both programs make sure of descriptors 0, 1 and 2 before they open
// anything.

#ifndef STRPACK_COMMON_STANDARD_FDS_H_
#define STRPACK_COMMON_STANDARD_FDS_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace strpack {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes a standard stream's number (an input
// opened as descriptor 1 would pass for /dev/stdout). The stand-in is open
// for reading only, so that writing to a stream that was closed still fails
// with "Bad file descriptor". Returns false, errno set, when one cannot be
// opened.
inline bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower descriptors are open, so this one is the lowest free.
    const int got = open("/dev/null", O_RDONLY | O_NOCTTY);
    if (got < 0) return false;
    if (got != fd) {
      close(got);
      errno = EBADF;
      return false;
    }
  }
  return true;
}

}  // namespace strpack

#endif  // STRPACK_COMMON_STANDARD_FDS_H_
