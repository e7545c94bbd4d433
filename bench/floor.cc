// The least a program can do that reads a file and writes another:
//
//   bench_floor INPUT PASSES OUTPUT BYTES [preallocate]
//
// reads INPUT from start to end PASSES times, then writes BYTES bytes once to
// a new OUTPUT, all with plain read and write through one 128 KiB buffer.
// With "preallocate" it first reserves BYTES for OUTPUT where the programs
// would, as the least that they can do; without, it is the plain floor.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/preallocation.h"

namespace {

constexpr size_t kBufferSize = 128 * 1024;
// Page-aligned, as the programs' buffers are: the kernel copies to and from
// an aligned buffer faster, and the floor must not be slower for want of it.
alignas(4096) char buffer[kBufferSize];

int Fail(const char* name) {
  fprintf(stderr, "bench_floor: %s: %s\n", name, strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool preallocate = argc == 6 && strcmp(argv[5], "preallocate") == 0;
  if (argc != 5 && !preallocate) {
    fprintf(stderr, "usage: bench_floor INPUT PASSES OUTPUT BYTES [preallocate]\n");
    return 2;
  }
  const char* input = argv[1];
  const long passes = strtol(argv[2], nullptr, 10);
  const char* output = argv[3];
  unsigned long long left = strtoull(argv[4], nullptr, 10);

  const int in = open(input, O_RDONLY);
  if (in < 0) return Fail(input);
  for (long pass = 0; pass < passes; pass++) {
    if (lseek(in, 0, SEEK_SET) != 0) return Fail(input);
    ssize_t n;
    while ((n = read(in, buffer, kBufferSize)) != 0) {
      if (n < 0 && errno != EINTR) return Fail(input);
    }
  }
  close(in);

  const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) return Fail(output);
  if (preallocate && left > 0 && strpack::PreallocationPays(out) &&
      fallocate(out, 0, 0, static_cast<off_t>(left)) != 0 && errno != EOPNOTSUPP) {
    return Fail(output);
  }
  while (left > 0) {
    const size_t want = left < kBufferSize ? left : kBufferSize;
    const ssize_t n = write(out, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(output);
    }
    left -= static_cast<unsigned long long>(n);
  }
  if (close(out) != 0) return Fail(output);
  return 0;
}
