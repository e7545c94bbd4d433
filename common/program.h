// What both programs' main routines do around a run: make sure of
// descriptors 0, 1 and 2 before opening anything, end a run that runs out of
// memory, and check the standard output at the end.

#ifndef STRPACK_COMMON_PROGRAM_H_
#define STRPACK_COMMON_PROGRAM_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file.h"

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

// The start of either program: a write past the file size limit fails
// instead of killing it, and descriptors 0 to 2 are open. Returns false after
// printing the error report.
inline bool StartProgram() {
  IgnoreFileSizeSignal();
  if (OpenStandardDescriptors()) return true;
  fprintf(stderr, "%s\n", ErrorReport("/dev/null").c_str());
  return false;
}

// Ends a run for which an allocation failed: drops `out` and reports the
// failure for `subject`, allocating nothing. Throwing std::bad_alloc instead
// could fail in turn when memory is that short.
[[noreturn]] inline void EndForWantOfMemory(Output* out, const std::string& subject) {
  AbortOutput(out);
  fprintf(stderr, "%s: %s\n", subject.c_str(), strerror(ENOMEM));
  exit(255);
}

// The exit status of a run that ended with `status`: 255 when what it wrote
// on the standard output could not be written.
inline int FinishProgram(int status) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "standard output: %s\n", strerror(errno));
  return 255;
}

}  // namespace strpack

#endif  // STRPACK_COMMON_PROGRAM_H_
