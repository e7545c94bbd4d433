/* readstring (C): the same as readstring.cc, through the C interface of the
 * shared library. Prints string INDEX (counting from 0) of a data file made
 * by strpack, exactly as stored; with no INDEX, prints what the header says.
 *
 *   cc -std=c99 readstring.c -o readstring-c $(pkg-config --cflags --libs strpack)
 *   ./readstring-c quotes.dat 3
 */

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <strpack/strpack.h>

/* A whole decimal number below 2^32, or 0. */
static int parse_index(const char* arg, uint32_t* index) {
  char* end = NULL;
  unsigned long long value;
  if (*arg < '0' || *arg > '9') return 0;
  errno = 0;
  value = strtoull(arg, &end, 10);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return 0;
  *index = (uint32_t)value;
  return 1;
}

static void print_header(const strpack_file* file) {
  printf("count %lu\nlongest %lu\nshortest %lu\nsections %ld %ld %ld\n",
         (unsigned long)strpack_count(file), (unsigned long)strpack_longest(file),
         (unsigned long)strpack_shortest(file), (long)strpack_section(file, 0),
         (long)strpack_section(file, 1), (long)strpack_section(file, 2));
}

/* Prints string `index`; 0 when it cannot be read. */
static int print_string(const strpack_file* file, uint32_t index) {
  size_t length = 0;
  char* text = strpack_read_alloc(file, index, &length);
  if (text == NULL) {
    fprintf(stderr, "%s\n", strpack_last_error());
    return 0;
  }
  fwrite(text, 1, length, stdout);
  strpack_free(text);
  return 1;
}

int main(int argc, char** argv) {
  uint32_t index = 0;
  strpack_file* file;
  int status = 0;
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "Usage: readstring-c datafile [ index ]\n");
    return 2;
  }
  if (argc == 3 && !parse_index(argv[2], &index)) {
    fprintf(stderr, "readstring-c: not an index: %s\n", argv[2]);
    return 2;
  }
  file = strpack_open(argv[1]);
  if (file == NULL) {
    fprintf(stderr, "%s\n", strpack_last_error());
    return 1;
  }
  if (argc == 2) {
    print_header(file);
  } else if (!print_string(file, index)) {
    status = 1;
  }
  strpack_close(file);
  if (fflush(stdout) != 0) {
    perror("readstring-c: standard output");
    return 1;
  }
  return status;
}
