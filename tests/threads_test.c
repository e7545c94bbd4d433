/* Several threads read one handle of the C interface at once, from its first
 * read on, while one of them reads the whole table for all: built with
 * ThreadSanitizer (tests/CMakeLists.txt), which reports any race on the
 * handle, and every string must read right in each thread. The data file
 * is written here byte by byte, apart from the code under test.
 *
 *   threads_tsan_test FOLDER    exit status 0: all read right, no race */

#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/strpack.h"

enum { kStrings = 3000, kThreads = 8 };

/* String i: i % 50 copies of one letter. */
static size_t string_of(uint32_t i, char* out) {
  const size_t length = i % 50;
  memset(out, 'a' + (int)(i % 26), length);
  out[length] = '\0';
  return length;
}

static void put16(unsigned char* at, unsigned value) {
  at[0] = (unsigned char)value;
  at[1] = (unsigned char)(value >> 8);
}

static void put32(unsigned char* at, unsigned long value) {
  for (int i = 0; i < 4; i++) at[i] = (unsigned char)(value >> (8 * i));
}

/* Writes the data file of the kStrings strings to `path`. */
static int write_data_file(const char* path) {
  static unsigned char file[20 + 4 * kStrings + 51 * kStrings];
  memset(file, 0, 20);
  put16(file, kStrings);
  put16(file + 2, 49);
  put16(file + 4, 0);
  size_t at = 20 + 4 * (size_t)kStrings;
  for (uint32_t i = 0; i < kStrings; i++) {
    put32(file + 20 + 4 * i, at);
    at += string_of(i, (char*)file + at) + 1;
  }
  FILE* out = fopen(path, "wb");
  if (out == NULL) return 0;
  const int ok = fwrite(file, 1, at, out) == at;
  return fclose(out) == 0 && ok;
}

static strpack_file* g_file;

/* Reads every string once, in an order of its own; the count of wrong ones. */
static void* read_all(void* arg) {
  const uint32_t t = (uint32_t)(uintptr_t)arg;
  uintptr_t wrong = 0;
  for (uint32_t i = 0; i < kStrings; i++) {
    const uint32_t index = (i * 7 + t * 331) % kStrings;
    char want[64];
    const size_t length = string_of(index, want);
    if (t % 2 == 0) {
      size_t got_length = 0;
      char* text = strpack_read_alloc(g_file, index, &got_length);
      if (text == NULL || got_length != length || memcmp(text, want, length + 1) != 0) wrong++;
      strpack_free(text);
    } else {
      char buf[64];
      if (strpack_read(g_file, index, buf, sizeof buf) != (int64_t)length || strcmp(buf, want) != 0)
        wrong++;
    }
  }
  return (void*)wrong;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: threads_tsan_test FOLDER\n");
    return 2;
  }
  char path[4096];
  snprintf(path, sizeof path, "%s/threads_test.dat", argv[1]);
  if (!write_data_file(path)) {
    perror(path);
    return 1;
  }
  g_file = strpack_open(path);
  if (g_file == NULL) {
    fprintf(stderr, "%s\n", strpack_last_error());
    return 1;
  }
  pthread_t threads[kThreads];
  for (uintptr_t t = 0; t < kThreads; t++) {
    if (pthread_create(&threads[t], NULL, read_all, (void*)t) != 0) return 1;
  }
  uintptr_t wrong = 0;
  for (int t = 0; t < kThreads; t++) {
    void* result = NULL;
    pthread_join(threads[t], &result);
    wrong += (uintptr_t)result;
  }
  strpack_close(g_file);
  remove(path);
  if (wrong != 0) {
    fprintf(stderr, "threads_tsan_test: %lu strings read wrong\n", (unsigned long)wrong);
    return 1;
  }
  printf("ok: %d threads read %d strings each\n", kThreads, kStrings);
  return 0;
}
