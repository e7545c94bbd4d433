/* The reading core (reader.h): every check of a data file, in the order
 * every reader makes them, and each read by offset through the descriptor,
 * so that a file renamed or replaced while open is read as the file that was
 * opened.
 *
 * Loading the library is most of what a program that reads one string
 * through it does, and the loader binds each C library function the library
 * imports at every start of such a program, some 600 instructions each. So
 * the library calls as few as it can: where the comments below say "one
 * import fewer", a call it makes anyway or a few lines of its own stand in
 * for another. */

#define _POSIX_C_SOURCE 200809L

#include "lib/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Offsets are 32 bits, so no byte of a data file lies at 4 GiB or beyond. */
#define MAX_DATA_FILE_SIZE (UINT64_C(1) << 32)

/* The most bytes a read of a string asks for at once, and the first read of
 * a string whose end neither the table nor the file's size tells. */
#define STRING_READ_SIZE ((size_t)128 * 1024)
#define UNBOUNDED_FIRST_READ ((size_t)4096)

/* A string read for a caller's buffer is read here first, so that a read
 * that fails leaves the buffer as it was; a longer one is read into memory
 * of malloc's. */
#define CHUNK_SIZE ((size_t)16 * 1024)

static bool fail_system(struct strpack_failure* failure, int error) {
  failure->fault = STRPACK_FAULT_SYSTEM;
  failure->error = error;
  return false;
}

static bool fail_not_valid(struct strpack_failure* failure, const char* why) {
  failure->fault = STRPACK_FAULT_NOT_VALID;
  failure->why = why;
  return false;
}

/* A message built into a caller's buffer as snprintf would: as much as fits,
 * the whole length counted. Built by hand: one import fewer. */
struct message {
  char* buf;
  size_t size;
  size_t length;
};

static void put_text(struct message* m, const char* text) {
  for (; *text != '\0'; text++, m->length++) {
    if (m->length + 1 < m->size) m->buf[m->length] = *text;
  }
}

static void put_number(struct message* m, uint32_t n) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = (char)('0' + n % 10);
    n /= 10;
  } while (n > 0);
  char text[11];
  for (int i = 0; i < count; i++) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  put_text(m, text);
}

size_t strpack_core_message(const struct strpack_failure* failure, const char* name, char* buf,
                            size_t size) {
  struct message m = {buf, size, 0};
  if (failure->fault != STRPACK_FAULT_NONE) {
    put_text(&m, name);
    put_text(&m, ": ");
  }
  switch (failure->fault) {
    case STRPACK_FAULT_NONE:
      break;
    case STRPACK_FAULT_SYSTEM:
      put_text(&m, strerror(failure->error));
      break;
    case STRPACK_FAULT_NOT_VALID:
      put_text(&m, "not a valid data file (");
      put_text(&m, failure->why);
      put_text(&m, ")");
      break;
    case STRPACK_FAULT_TOO_MANY:
      put_text(&m, "not a valid data file (");
      put_number(&m, failure->count);
      put_text(&m, " strings, more than the limit of ");
      put_number(&m, STRPACK_MAX_STRINGS);
      put_text(&m, ")");
      break;
    case STRPACK_FAULT_NO_STRING:
      put_text(&m, "no string ");
      put_number(&m, failure->index);
      put_text(&m, " (the file has ");
      put_number(&m, failure->count);
      put_text(&m, ")");
      break;
    case STRPACK_FAULT_NOT_SEEKABLE:
      put_text(&m, strerror(ESPIPE));
      put_text(&m, " (strings are read by offset; give the data file itself)");
      break;
    case STRPACK_FAULT_NULL:
      put_text(&m, "no ");
      put_text(&m, failure->why);
      put_text(&m, " (NULL)");
      break;
  }
  if (size > 0) buf[m.length < size ? m.length : size - 1] = '\0';
  return m.length;
}

static uint16_t decode16(const char* src) {
  const unsigned char* const b = (const unsigned char*)src;
  return (uint16_t)(b[0] | b[1] << 8);
}

static uint32_t decode32(const char* src) {
  const unsigned char* const b = (const unsigned char*)src;
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

/* Where the bodies start in a file of `count` strings. */
static uint64_t bodies_offset(uint32_t count) {
  return STRPACK_HEADER_SIZE + (uint64_t)STRPACK_OFFSET_SIZE * count;
}

bool strpack_core_check_header(const char* raw, size_t n, struct strpack_header* header,
                               struct strpack_failure* failure) {
  if (n < STRPACK_HEADER_SIZE) return fail_not_valid(failure, "shorter than its header");
  header->count = decode16(raw);
  header->longest = decode16(raw + 2);
  header->shortest = decode16(raw + 4);
  for (int slot = 0; slot < STRPACK_SECTION_SLOTS; slot++) {
    header->sections[slot] = (int32_t)decode32(raw + 6 + 4 * slot);
  }
  header->reserved = decode16(raw + 18);
  if (header->count > STRPACK_MAX_STRINGS) {
    failure->fault = STRPACK_FAULT_TOO_MANY;
    failure->count = header->count;
    return false;
  }
  return true;
}

bool strpack_core_check_table(uint32_t count, uint64_t n, struct strpack_failure* failure) {
  if (n < bodies_offset(count)) return fail_not_valid(failure, "shorter than its offset table");
  return true;
}

bool strpack_core_check_length(uint64_t n, struct strpack_failure* failure) {
  if (n > MAX_DATA_FILE_SIZE) return fail_not_valid(failure, "longer than 4 GiB");
  return true;
}

bool strpack_core_check_data_file(const char* raw, size_t n, uint64_t size,
                                  struct strpack_header* header, struct strpack_failure* failure) {
  return strpack_core_check_length(size, failure) &&
         strpack_core_check_header(raw, n, header, failure) &&
         strpack_core_check_table(header->count, size, failure);
}

/* Reads `size` bytes from `offset` on unless the file ends first: the byte
 * count, or -1 with errno set. */
static ssize_t pread_full(int fd, char* buf, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buf + got, size - got, (off_t)(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += (size_t)n;
  }
  return (ssize_t)got;
}

bool strpack_core_read_index(int fd, struct strpack_header* header, struct strpack_source* source,
                             struct strpack_failure* failure) {
  struct stat st;
  if (fstat(fd, &st) != 0) return fail_system(failure, errno);
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    failure->fault = STRPACK_FAULT_NOT_SEEKABLE;
    failure->error = ESPIPE;
    return false;
  }
  const bool size_known = S_ISREG(st.st_mode);
  const uint64_t size = size_known ? (uint64_t)st.st_size : 0;
  char raw[STRPACK_HEADER_SIZE];
  const ssize_t n = pread_full(fd, raw, sizeof raw, 0);
  if (n < 0) return fail_system(failure, errno);
  /* Where the size is not known, the table is checked as it is read. */
  struct strpack_header read;
  if (size_known ? !strpack_core_check_data_file(raw, (size_t)n, size, &read, failure)
                 : !strpack_core_check_header(raw, (size_t)n, &read, failure)) {
    return false;
  }
  *header = read;
  source->fd = fd;
  source->count = read.count;
  source->size_known = size_known;
  source->size = size;
  source->offsets = NULL;
  return true;
}

bool strpack_core_open(const char* name, struct strpack_header* header,
                       struct strpack_source* source, struct strpack_failure* failure) {
  /* O_NONBLOCK: a FIFO opens at once, to be refused; reads of the kinds of
   * file that are read do not depend on it. openat, which a program that
   * opens files imports anyway, rather than open. */
  const int fd = openat(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail_system(failure, errno);
  if (strpack_core_read_index(fd, header, source, failure)) return true;
  close(fd);
  return false;
}

void strpack_core_close(int fd) {
  if (fd >= 0) close(fd);
}

bool strpack_core_read_table(const struct strpack_source* source, uint32_t* offsets,
                             struct strpack_failure* failure) {
  const size_t bytes = (size_t)STRPACK_OFFSET_SIZE * source->count;
  char* const raw = (char*)offsets;
  const ssize_t n = pread_full(source->fd, raw, bytes, STRPACK_HEADER_SIZE);
  if (n < 0) return fail_system(failure, errno);
  if (!strpack_core_check_table(source->count, STRPACK_HEADER_SIZE + (uint64_t)n, failure)) {
    return false;
  }
  /* Decoded in place: each entry's bytes are read before it is written. */
  for (uint32_t i = 0; i < source->count; i++) offsets[i] = decode32(raw + STRPACK_OFFSET_SIZE * i);
  return true;
}

bool strpack_core_extent(const struct strpack_source* source, uint32_t index, uint64_t* begin,
                         uint64_t* next, struct strpack_failure* failure) {
  const uint32_t count = source->count;
  if (index >= count) {
    failure->fault = STRPACK_FAULT_NO_STRING;
    failure->index = index;
    failure->count = count;
    return false;
  }
  const bool last = index + 1 == count;
  if (source->offsets != NULL) {
    *begin = source->offsets[index];
    *next = last ? 0 : source->offsets[index + 1];
  } else {
    char raw[2 * STRPACK_OFFSET_SIZE];
    const size_t want = last ? STRPACK_OFFSET_SIZE : 2 * STRPACK_OFFSET_SIZE;
    const ssize_t n = pread_full(source->fd, raw, want,
                                 STRPACK_HEADER_SIZE + (uint64_t)STRPACK_OFFSET_SIZE * index);
    if (n < 0) return fail_system(failure, errno);
    if ((size_t)n < want) return fail_not_valid(failure, "shorter than its offset table");
    *begin = decode32(raw);
    *next = last ? 0 : decode32(raw + STRPACK_OFFSET_SIZE);
  }
  if (*begin < bodies_offset(count)) {
    return fail_not_valid(failure, "an offset points into the header or table");
  }
  if (source->size_known && *begin >= source->size) {
    return fail_not_valid(failure, "a table entry points past its end");
  }
  /* Each string takes at least its NUL: the next one starts after it. */
  if (!last && *next <= *begin) return fail_not_valid(failure, "a table entry is out of order");
  return true;
}

/* How much of a string at `begin` to read first: up to the next entry, else
 * (the last string) up to the file's end where that is known. */
static size_t first_read(const struct strpack_source* source, uint64_t begin, uint64_t next) {
  uint64_t end = 0;
  if (next > begin) {
    end = next;
  } else if (source->size_known && source->size > begin) {
    end = source->size;
  } else {
    return UNBOUNDED_FIRST_READ;
  }
  return end - begin < STRING_READ_SIZE ? (size_t)(end - begin) : STRING_READ_SIZE;
}

/* Where a read of a string puts its bytes: a text that grows, or a buffer
 * of `size` bytes, `full` once a read needs more. `length` counts the bytes
 * of the string read so far. */
struct sink {
  struct strpack_text* text;
  char* buf;
  size_t size;
  size_t length;
  bool full;
};

/* Room for up to `want` more bytes: how many in *room; NULL where memory
 * ran out or the buffer is full. */
static char* sink_room(struct sink* sink, size_t want, size_t* room) {
  struct strpack_text* const text = sink->text;
  if (text != NULL) {
    const size_t needed = sink->length + want;
    if (needed > text->capacity) {
      const size_t capacity = needed > 2 * text->capacity ? needed : 2 * text->capacity;
      char* const grown = realloc(text->data, capacity);
      if (grown == NULL) return NULL;
      text->data = grown;
      text->capacity = capacity;
    }
    *room = want;
    return text->data + sink->length;
  }
  if (sink->length == sink->size) {
    sink->full = true;
    return NULL;
  }
  const size_t left = sink->size - sink->length;
  *room = want < left ? want : left;
  return sink->buf + sink->length;
}

/* Reads the string at `begin` (its next entry at `next`) into the sink, a
 * block at a time: the next entry may point far past the end of a bad file,
 * and the last string's end is its NUL. */
static bool read_body(const struct strpack_source* source, uint64_t begin, uint64_t next,
                      struct sink* sink, struct strpack_failure* failure) {
  size_t want = first_read(source, begin, next);
  uint64_t pos = begin;
  for (;;) {
    if (pos >= MAX_DATA_FILE_SIZE) return fail_not_valid(failure, "longer than 4 GiB");
    size_t room = 0;
    char* const at = sink_room(sink, want, &room);
    if (at == NULL) return sink->full ? false : fail_system(failure, ENOMEM);
    const ssize_t n = pread(source->fd, at, room, (off_t)pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_system(failure, errno);
    if (n == 0) {
      return fail_not_valid(failure, pos == begin ? "a table entry points past its end"
                                                  : "a string is cut off before its NUL");
    }
    const char* const nul = memchr(at, '\0', (size_t)n);
    if (nul != NULL) {
      sink->length += (size_t)(nul - at);
      return true;
    }
    sink->length += (size_t)n;
    pos += (uint64_t)n;
    want = STRING_READ_SIZE;
  }
}

/* The body at `begin` into *text. */
static bool read_body_text(const struct strpack_source* source, uint64_t begin, uint64_t next,
                           struct strpack_text* text, struct strpack_failure* failure) {
  struct sink sink = {text, NULL, 0, 0, false};
  text->size = 0;
  if (!read_body(source, begin, next, &sink, failure)) return false;
  text->size = sink.length;
  return true;
}

bool strpack_core_read_text(const struct strpack_source* source, uint32_t index,
                            struct strpack_text* text, struct strpack_failure* failure) {
  uint64_t begin = 0, next = 0;
  text->size = 0;
  return strpack_core_extent(source, index, &begin, &next, failure) &&
         read_body_text(source, begin, next, text, failure);
}

/* The first `size` - 1 bytes of the `length` at `from` and a NUL into buf,
 * as snprintf writes. */
static void fill_buffer(char* buf, size_t size, const char* from, size_t length) {
  if (size == 0) return;
  const size_t n = length < size ? length : size - 1;
  memcpy(buf, from, n);
  buf[n] = '\0';
}

bool strpack_core_read_into(const struct strpack_source* source, uint32_t index, char* buf,
                            size_t size, size_t* length, struct strpack_failure* failure) {
  uint64_t begin = 0, next = 0;
  if (!strpack_core_extent(source, index, &begin, &next, failure)) return false;
  /* A string that its extent says fits in the chunk is read there; one
   * that does not after all (its NUL past the next entry) is read again. */
  if (first_read(source, begin, next) <= CHUNK_SIZE) {
    char chunk[CHUNK_SIZE];
    struct sink sink = {NULL, chunk, sizeof chunk, 0, false};
    if (read_body(source, begin, next, &sink, failure)) {
      fill_buffer(buf, size, chunk, sink.length);
      *length = sink.length;
      return true;
    }
    if (!sink.full) return false;
  }
  struct strpack_text text = {NULL, 0, 0};
  const bool ok = read_body_text(source, begin, next, &text, failure);
  if (ok) {
    fill_buffer(buf, size, text.data, text.size);
    *length = text.size;
  }
  strpack_core_free_text(&text);
  return ok;
}

void strpack_core_free_text(struct strpack_text* text) {
  free(text->data);
  text->data = NULL;
  text->size = 0;
  text->capacity = 0;
}
