/* The C interface of the strpack reading library: open a data file made by
 * strpack, read its header's fields and any one string, close it. Usable from
 * C99 and C++, and through a foreign-function interface (the shared library
 * libstrpack.so.2).
 *
 * Every function that can fail (strpack_open, strpack_read,
 * strpack_read_alloc) returns NULL or -1 and leaves a one-line message,
 * naming the file, for strpack_last_error(); when it succeeds it leaves "".
 * Given NULL where it needs a pointer, any function fails the same way
 * (NULL, -1, or 0 for a header field) with a message naming the function; a
 * lack of memory is a failure like any other, and nothing is thrown. A
 * strpack_file may be read from several threads at once; each thread has its
 * own last error. */

#ifndef STRPACK_STRPACK_H_
#define STRPACK_STRPACK_H_

#include <stddef.h>
#include <stdint.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An open data file: its name, descriptor and header, and its offset
 * table once a few strings have been read. Everything is read through the
 * descriptor: a file renamed or replaced while it is open is read as the
 * file that was opened. */
typedef struct strpack_file strpack_file;

/* Opens the data file `name` without waiting (a FIFO is refused at once)
 * and reads and checks its header: NULL on failure (no such file; not a
 * valid data file: longer than 4 GiB, shorter than its header, or, for a
 * regular file, than its table, more than 16383 strings; a pipe, FIFO or
 * socket, which cannot be read by offset). The table's entries and the
 * strings are read and checked when a string is read. */
STRPACK_EXPORT strpack_file* strpack_open(const char* name);

/* Closes the file and frees it; NULL is allowed. */
STRPACK_EXPORT void strpack_close(strpack_file* file);

/* The header's fields: the number of strings, the longest and shortest
 * length as stored (capped at 65535), and the index of the first string of
 * section `slot` (0, 1 or 2), 0 when there is none or `slot` is out of
 * range. */
STRPACK_EXPORT uint32_t strpack_count(const strpack_file* file);
STRPACK_EXPORT uint32_t strpack_longest(const strpack_file* file);
STRPACK_EXPORT uint32_t strpack_shortest(const strpack_file* file);
STRPACK_EXPORT int32_t strpack_section(const strpack_file* file, int slot);

/* Reads string `index` (from 0) into the caller's buffer, as snprintf does:
 * at most size - 1 bytes and a NUL are written (nothing when size is 0), and
 * the string's whole length is returned, so that a result >= size means the
 * buffer was too small. Reads its two table entries (after a few reads of
 * the file, the whole table once) and the string. -1 on failure: an index
 * out of range; not a valid data file: an entry that points into the header
 * or table or past the end, or a next entry not past it, a string the file
 * ends before its NUL, a table the file no longer holds; a failed read. */
STRPACK_EXPORT int64_t strpack_read(const strpack_file* file, uint32_t index, char* buf,
                                    size_t size);

/* Reads string `index` into a buffer it allocates, ended by a NUL; stores
 * its length in *length unless `length` is NULL. Free it with strpack_free.
 * NULL on failure. */
STRPACK_EXPORT char* strpack_read_alloc(const strpack_file* file, uint32_t index, size_t* length);

/* Frees what strpack_read_alloc returned; NULL is allowed. */
STRPACK_EXPORT void strpack_free(char* text);

/* The message of this thread's last call that can fail: why it failed, or
 * "" when it succeeded or there was none. Valid until the thread's next call
 * into the library. */
STRPACK_EXPORT const char* strpack_last_error(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* STRPACK_STRPACK_H_ */
