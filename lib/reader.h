/* The reading core, in C with the C library alone: the rule for what is a
 * data file, its header, and string `i` by its two table entries or from the
 * whole table. The C interface (strpack.h) and the inline C++ layer
 * (datafile.h) are built on it, and a reader may call it directly. Installed
 * beside them only because the C++ layer's inline functions call it; a
 * program includes strpack.h or datafile.h instead.
 *
 * Nothing here keeps state between calls or gives a message: a failure is
 * described in a struct strpack_failure, which strpack_core_message turns
 * into the one-line message naming the file. Nothing allocates but the
 * reads into a struct strpack_text (and of a long string into a buffer). */

#ifndef STRPACK_LIB_READER_H_
#define STRPACK_LIB_READER_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The data file's header record, as read: see common/header.h for its
 * layout and limits. */
enum {
  STRPACK_HEADER_SIZE = 20,
  STRPACK_OFFSET_SIZE = 4,
  STRPACK_SECTION_SLOTS = 3,
  STRPACK_MAX_STRINGS = 16383
};

struct strpack_header {
  uint16_t count;
  uint16_t longest;
  uint16_t shortest;
  int32_t sections[STRPACK_SECTION_SLOTS];
  uint16_t reserved;
};

/* What went wrong, for strpack_core_message. */
enum strpack_fault {
  STRPACK_FAULT_NONE,
  STRPACK_FAULT_SYSTEM,       /* a call failed with `error` (ENOMEM: memory ran out) */
  STRPACK_FAULT_NOT_VALID,    /* not a valid data file (`why`) */
  STRPACK_FAULT_TOO_MANY,     /* not a valid data file: `count` strings, over the limit */
  STRPACK_FAULT_NO_STRING,    /* no string `index` (the file has `count`) */
  STRPACK_FAULT_NOT_SEEKABLE, /* a pipe or socket, which is not read by offset */
  STRPACK_FAULT_NULL          /* no `why` (NULL) given to the function `name` */
};

struct strpack_failure {
  enum strpack_fault fault;
  int error;
  const char* why; /* a constant text */
  uint32_t index;
  uint32_t count;
};

/* What a read of a string needs of an open file: its descriptor, its count,
 * its size where it is a regular file, and the whole offset table once it is
 * read (else NULL: each read reads its two entries). */
struct strpack_source {
  int fd;
  uint32_t count;
  bool size_known;
  uint64_t size; /* 0 where not known */
  const uint32_t* offsets;
};

/* A string read into memory of malloc's, grown by realloc and not filled
 * before the read: after a read that succeeded, data[size] is its NUL.
 * Zeroed, it is empty; strpack_core_free_text frees it. */
struct strpack_text {
  char* data;
  size_t size;
  size_t capacity;
};

/* The message for `failure` about the file `name`, as snprintf writes it:
 * at most size - 1 bytes and a NUL into buf (nothing when size is 0);
 * returns the whole message's length. */
STRPACK_EXPORT size_t strpack_core_message(const struct strpack_failure* failure, const char* name,
                                           char* buf, size_t size);

/* The rule for what is a data file, as far as its first `n` bytes at `raw`
 * and its size tell, in the order every reader applies it: no longer than
 * 4 GiB, a whole header, a count within the limit, a whole offset table.
 * `size` is the file's size, or the bytes known so far where it is not
 * known. Decodes the header into *header. */
STRPACK_EXPORT bool strpack_core_check_data_file(const char* raw, size_t n, uint64_t size,
                                                 struct strpack_header* header,
                                                 struct strpack_failure* failure);

/* Its parts: the header whole and its count within the limit ... */
STRPACK_EXPORT bool strpack_core_check_header(const char* raw, size_t n,
                                              struct strpack_header* header,
                                              struct strpack_failure* failure);
/* ... `n` bytes reach past the table of `count` entries ... */
STRPACK_EXPORT bool strpack_core_check_table(uint32_t count, uint64_t n,
                                             struct strpack_failure* failure);
/* ... and `n` bytes lie within 4 GiB, all that 32-bit offsets address. */
STRPACK_EXPORT bool strpack_core_check_length(uint64_t n, struct strpack_failure* failure);

/* Checks the file open on `fd` (its position neither used nor moved):
 * refuses a pipe or socket, reads its header and checks it by the rule, with
 * the size where it is a regular file, and fills *header and *source (no
 * table). Does not close `fd`. */
STRPACK_EXPORT bool strpack_core_read_index(int fd, struct strpack_header* header,
                                            struct strpack_source* source,
                                            struct strpack_failure* failure);

/* Opens `name` without waiting (a FIFO opens at once, to be refused) and
 * checks it as strpack_core_read_index does; closes it on failure. */
STRPACK_EXPORT bool strpack_core_open(const char* name, struct strpack_header* header,
                                      struct strpack_source* source,
                                      struct strpack_failure* failure);

/* Closes what strpack_core_open opened. */
STRPACK_EXPORT void strpack_core_close(int fd);

/* Reads the whole offset table into offsets[0 .. source->count); fails
 * where the file ends inside it. */
STRPACK_EXPORT bool strpack_core_read_table(const struct strpack_source* source, uint32_t* offsets,
                                            struct strpack_failure* failure);

/* String `index`'s two table entries: where it begins and where the next
 * one does (0 for the last string), checked as a read checks them (an index
 * in range, an entry not into the header or table nor past the end, a next
 * entry past this one). Where a string is a whole body, its length is
 * next - begin - 1. */
STRPACK_EXPORT bool strpack_core_extent(const struct strpack_source* source, uint32_t index,
                                        uint64_t* begin, uint64_t* next,
                                        struct strpack_failure* failure);

/* Reads string `index` into *text (what it held is replaced), up to its
 * NUL, with the checks of strpack_core_extent and those of its body: a file
 * that ends before the NUL. A failure leaves text->size 0. */
STRPACK_EXPORT bool strpack_core_read_text(const struct strpack_source* source, uint32_t index,
                                           struct strpack_text* text,
                                           struct strpack_failure* failure);

/* The same into the caller's buffer, as snprintf writes: at most size - 1
 * bytes and a NUL, the string's whole length in *length; a failure leaves
 * the buffer as it was. Allocates only for a string of more than 16 KiB. */
STRPACK_EXPORT bool strpack_core_read_into(const struct strpack_source* source, uint32_t index,
                                           char* buf, size_t size, size_t* length,
                                           struct strpack_failure* failure);

/* Frees text->data and empties *text. */
STRPACK_EXPORT void strpack_core_free_text(struct strpack_text* text);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* STRPACK_LIB_READER_H_ */
