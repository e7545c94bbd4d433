// A program that reads a data file through the library's C interface, as a
// caller of it would, for the benchmark's library rows:
//
//   bench_lib_reader open DATAFILE      open it and close it
//   bench_lib_reader one DATAFILE N     print string N
//   bench_lib_reader every DATAFILE     print every string in turn
//
// The strings go to the standard output, one after another with nothing
// between them, through stdio's buffer.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/strpack.h"

namespace {

int Fail() {
  fprintf(stderr, "bench_lib_reader: %s\n", strpack_last_error());
  return 1;
}

// Prints string `index` of `file`.
bool PrintString(const strpack_file* file, uint32_t index) {
  size_t length = 0;
  char* text = strpack_read_alloc(file, index, &length);
  if (text == nullptr) return false;
  const bool ok = fwrite(text, 1, length, stdout) == length;
  strpack_free(text);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one = argc == 4 && strcmp(argv[1], "one") == 0;
  if (!one && !(argc == 3 && (strcmp(argv[1], "open") == 0 || strcmp(argv[1], "every") == 0))) {
    fprintf(stderr, "usage: bench_lib_reader open|every DATAFILE | one DATAFILE N\n");
    return 2;
  }
  strpack_file* file = strpack_open(argv[2]);
  if (file == nullptr) return Fail();
  bool ok = true;
  if (one) {
    ok = PrintString(file, static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)));
  } else if (strcmp(argv[1], "every") == 0) {
    const uint32_t count = strpack_count(file);
    for (uint32_t i = 0; ok && i < count; i++) ok = PrintString(file, i);
  }
  strpack_close(file);
  if (!ok) return Fail();
  return fflush(stdout) == 0 ? 0 : 1;
}
