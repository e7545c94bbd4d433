// The least a program can do that prints one string of a data file:
//
//   bench_get_floor DATAFILE N
//
// opens DATAFILE, reads its header, the table entries of string N and of the
// next one (the last string: up to the file's end) and the string with three
// preads, and writes the string to the standard output. It trusts the file:
// no check but that each call succeeds. Plain C calls only, so that it links
// no C++ run-time and starts as a C program does.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The longest string it prints; the benchmark's strings are far shorter.
constexpr size_t kBufferSize = 128 * 1024;
char buffer[kBufferSize];

int Fail(const char* what) {
  fprintf(stderr, "bench_get_floor: %s: %s\n", what, strerror(errno));
  return 1;
}

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_get_floor DATAFILE N\n");
    return 2;
  }
  const uint32_t n = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return Fail(argv[1]);
  unsigned char header[20];
  if (pread(fd, header, sizeof header, 0) != sizeof header) return Fail("header");
  const uint32_t count = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8;
  if (n >= count) return Fail("number");
  unsigned char entries[8];
  const size_t want = n + 1 < count ? 8 : 4;
  if (pread(fd, entries, want, 20 + 4 * static_cast<off_t>(n)) != static_cast<ssize_t>(want)) {
    return Fail("table");
  }
  const uint32_t begin = Le32(entries);
  // The last string ends at the file's end; the read stops there.
  const size_t size = want == 8 ? Le32(entries + 4) - begin : kBufferSize;
  const ssize_t got = pread(fd, buffer, size < kBufferSize ? size : kBufferSize, begin);
  if (got <= 0) return Fail("string");
  const char* nul = static_cast<const char*>(memchr(buffer, '\0', static_cast<size_t>(got)));
  const size_t length =
      nul != nullptr ? static_cast<size_t>(nul - buffer) : static_cast<size_t>(got);
  if (write(1, buffer, length) != static_cast<ssize_t>(length)) return Fail("standard output");
  return 0;
}
