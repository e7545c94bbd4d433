/* A C program that reads a data file through the library's C interface, as
 * a caller of it would, for the benchmark's library rows; built twice, with
 * the static library (bench_lib_reader) and with the shared one
 * (bench_lib_reader_shared):
 *
 *   bench_lib_reader open DATAFILE      open it and close it
 *   bench_lib_reader one DATAFILE N     print string N
 *   bench_lib_reader every DATAFILE     print every string in turn
 *
 * Each string is read into memory the library allocates, which holds it
 * whatever its length, and goes to the standard output through stdio's
 * buffer, one after another with nothing between them. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/strpack.h"

/* Reports the library's last failure; 0. */
static int fail(void) {
  fprintf(stderr, "bench_lib_reader: %s\n", strpack_last_error());
  return 0;
}

/* Prints string `index` of `file`, read into memory the library allocates. */
static int print_string(const strpack_file* file, uint32_t index) {
  size_t length = 0;
  char* const text = strpack_read_alloc(file, index, &length);
  if (text == NULL) return fail();
  const int ok = fwrite(text, 1, length, stdout) == length;
  strpack_free(text);
  return ok;
}

int main(int argc, char** argv) {
  const int one = argc == 4 && strcmp(argv[1], "one") == 0;
  if (!one && !(argc == 3 && (strcmp(argv[1], "open") == 0 || strcmp(argv[1], "every") == 0))) {
    fprintf(stderr, "usage: bench_lib_reader open|every DATAFILE | one DATAFILE N\n");
    return 2;
  }
  strpack_file* const file = strpack_open(argv[2]);
  if (file == NULL) return 1 + fail();
  int ok = 1;
  if (one) {
    ok = print_string(file, (uint32_t)strtoul(argv[3], NULL, 10));
  } else if (strcmp(argv[1], "every") == 0) {
    const uint32_t count = strpack_count(file);
    for (uint32_t i = 0; ok && i < count; i++) ok = print_string(file, i);
  }
  strpack_close(file);
  return ok && fflush(stdout) == 0 ? 0 : 1;
}
