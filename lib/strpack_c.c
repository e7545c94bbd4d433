/* The C interface (strpack.h), a thin layer over the reading core: a
 * strpack_file holds the core's view of the open file and its name, and each
 * failure's message is kept per thread for strpack_last_error(). A NULL
 * where a pointer is needed is a failure like any other. A caller that reads
 * more than a few strings gets the whole table read once, so that each
 * string after it is one read. */

#define _POSIX_C_SOURCE 200809L

#include "lib/strpack.h"

#include <errno.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "lib/reader.h"

/* Reads of one file may run on several threads at once: `header` and
 * `source` are read and never changed; `table` is set once, whole, by the
 * thread that set `loading`, and read from then on, with no lock. */
struct strpack_file {
  struct strpack_header header;
  struct strpack_source source; /* its offsets NULL: the table is `table` */
  atomic_uint reads;
  atomic_bool loading;
  _Atomic(uint32_t*) table;
  char name[]; /* the file's name in every message */
};

/* The thread's last failure: its message in `error_text` (from malloc,
 * freed when the thread ends) where `error_state` says so. A thread that
 * never fails allocates nothing and registers nothing. Initial-exec: a few
 * bytes beside the program's own, reached with no call to the loader's
 * __tls_get_addr, which it would otherwise bind at every start. */
#if defined(__GNUC__) || defined(__clang__)
#define THREAD_STATE _Thread_local __attribute__((tls_model("initial-exec")))
#else
#define THREAD_STATE _Thread_local
#endif
enum error_state { NO_ERROR, ERROR_TEXT, ERROR_OUT_OF_MEMORY };
static THREAD_STATE enum error_state error_state;
static THREAD_STATE char* error_text;
static THREAD_STATE size_t error_capacity;

/* The C library's registration of a function to run when the calling
 * thread ends (at exit for the main thread), which the C++ run-time's
 * thread_local destructors use: one symbol to bind, where a pthread key
 * takes three. `dso` is an address within this library, which stays loaded
 * until the function has run. */
int __cxa_thread_atexit_impl(void (*function)(void*), void* argument, void* dso);

static void free_error_text(void* unused) {
  (void)unused;
  free(error_text);
  error_text = NULL;
  error_capacity = 0;
  error_state = NO_ERROR;
}

/* Room for a message of `length` bytes and its NUL in error_text; the
 * thread's first registers its freeing. */
static bool error_room(size_t length) {
  if (length < error_capacity) return true;
  const bool first = error_text == NULL;
  char* const grown = realloc(error_text, length + 1);
  if (grown == NULL) return false;
  if (first && __cxa_thread_atexit_impl(free_error_text, NULL, &error_capacity) != 0) {
    free(grown);
    return false;
  }
  error_text = grown;
  error_capacity = length + 1;
  return true;
}

/* Keeps the message of `failure` about `name` as the thread's last error;
 * where memory runs out even for that, strpack_last_error gives the
 * system's text for it alone. */
static void fail(const struct strpack_failure* failure, const char* name) {
  const size_t length = strpack_core_message(failure, name, NULL, 0);
  if (!error_room(length)) {
    error_state = ERROR_OUT_OF_MEMORY;
    return;
  }
  strpack_core_message(failure, name, error_text, error_capacity);
  error_state = ERROR_TEXT;
}

static void fail_out_of_memory(const char* name) {
  const struct strpack_failure failure = {STRPACK_FAULT_SYSTEM, ENOMEM, NULL, 0, 0};
  fail(&failure, name);
}

/* A NULL given to `function` for `what`: "FUNCTION: no WHAT (NULL)". */
static void fail_null(const char* function, const char* what) {
  const struct strpack_failure failure = {STRPACK_FAULT_NULL, 0, what, 0, 0};
  fail(&failure, function);
}

/* A call that succeeded leaves no message of an earlier one. */
static void succeed(void) { error_state = NO_ERROR; }

/* Reads after which the whole table is read: one string, or a few, costs
 * no more than its own entries. */
enum { READS_BEFORE_TABLE = 4 };

/* Memory past a string that strpack_read_alloc hands back rather than to
 * its caller. */
enum { READ_ALLOC_SLACK = 4096 };

/* Reads the table and sets it as file->table, in the one thread that gets
 * to (`loading`); the others read entry by entry meanwhile, without
 * waiting. Returns it, or NULL where another thread reads it or it could not
 * be read or held: then the strings are read entry by entry, each reporting
 * its own fault, and a later read tries again. */
static uint32_t* load_table(struct strpack_file* file) {
  if (atomic_exchange_explicit(&file->loading, true, memory_order_acquire)) return NULL;
  const uint32_t count = file->source.count;
  uint32_t* table = malloc(count > 0 ? sizeof *table * count : 1);
  struct strpack_failure ignored;
  if (table != NULL && !strpack_core_read_table(&file->source, table, &ignored)) {
    free(table);
    table = NULL;
  }
  if (table == NULL) {
    atomic_store_explicit(&file->loading, false, memory_order_release);
    return NULL;
  }
  atomic_store_explicit(&file->table, table, memory_order_release);
  return table;
}

/* What a read of `file` reads from: with the table once it is there. Reads
 * through a const strpack_file* change its counters and table alone. */
static struct strpack_source source_of(const strpack_file* file) {
  struct strpack_file* const shared = (struct strpack_file*)file;
  struct strpack_source source = file->source;
  uint32_t* table = atomic_load_explicit(&shared->table, memory_order_acquire);
  if (table == NULL && atomic_fetch_add_explicit(&shared->reads, 1, memory_order_relaxed) + 1 >=
                           READS_BEFORE_TABLE) {
    table = load_table(shared);
  }
  source.offsets = table;
  return source;
}

/* Copies the text at `from` and its NUL to `to`. A loop of its own: one
 * import fewer. */
static void copy_text(char* to, const char* from) {
  while ((*to++ = *from++) != '\0') {
  }
}

strpack_file* strpack_open(const char* name) {
  if (name == NULL) {
    fail_null("strpack_open", "file name");
    return NULL;
  }
  struct strpack_header header;
  struct strpack_source source;
  struct strpack_failure failure;
  if (!strpack_core_open(name, &header, &source, &failure)) {
    fail(&failure, name);
    return NULL;
  }
  /* A name the system opened ends within PATH_MAX bytes; memchr reads no
   * further than its NUL. */
  const size_t name_size = (size_t)((const char*)memchr(name, '\0', PATH_MAX) - name) + 1;
  strpack_file* const file = malloc(sizeof *file + name_size);
  if (file == NULL) {
    strpack_core_close(source.fd);
    fail_out_of_memory(name);
    return NULL;
  }
  file->header = header;
  file->source = source;
  copy_text(file->name, name);
  atomic_init(&file->reads, 0);
  atomic_init(&file->loading, false);
  atomic_init(&file->table, NULL);
  succeed();
  return file;
}

void strpack_close(strpack_file* file) {
  if (file == NULL) return;
  strpack_core_close(file->source.fd);
  free(atomic_load_explicit(&file->table, memory_order_relaxed));
  free(file);
}

/* The file whose header field `function` reads, or NULL after the failure. */
static const strpack_file* header_of(const strpack_file* file, const char* function) {
  if (file == NULL) fail_null(function, "file");
  return file;
}

uint32_t strpack_count(const strpack_file* file) {
  return header_of(file, "strpack_count") ? file->header.count : 0;
}

uint32_t strpack_longest(const strpack_file* file) {
  return header_of(file, "strpack_longest") ? file->header.longest : 0;
}

uint32_t strpack_shortest(const strpack_file* file) {
  return header_of(file, "strpack_shortest") ? file->header.shortest : 0;
}

int32_t strpack_section(const strpack_file* file, int slot) {
  if (!header_of(file, "strpack_section") || slot < 0 || slot >= STRPACK_SECTION_SLOTS) return 0;
  return file->header.sections[slot];
}

int64_t strpack_read(const strpack_file* file, uint32_t index, char* buf, size_t size) {
  if (file == NULL || (buf == NULL && size > 0)) {
    fail_null("strpack_read", file == NULL ? "file" : "buffer");
    return -1;
  }
  const struct strpack_source source = source_of(file);
  struct strpack_failure failure;
  size_t length = 0;
  if (!strpack_core_read_into(&source, index, buf, size, &length, &failure)) {
    fail(&failure, file->name);
    return -1;
  }
  succeed();
  return (int64_t)length;
}

char* strpack_read_alloc(const strpack_file* file, uint32_t index, size_t* length) {
  if (file == NULL) {
    fail_null("strpack_read_alloc", "file");
    return NULL;
  }
  const struct strpack_source source = source_of(file);
  struct strpack_text text = {NULL, 0, 0};
  struct strpack_failure failure;
  if (!strpack_core_read_text(&source, index, &text, &failure)) {
    fail(&failure, file->name);
    strpack_core_free_text(&text);
    return NULL;
  }
  succeed();
  /* The caller gets the memory read into, its NUL included. A read up to
   * the file's end may have taken far more than the string: that goes back. */
  if (text.capacity - text.size > READ_ALLOC_SLACK) {
    char* const fitted = realloc(text.data, text.size + 1);
    if (fitted != NULL) text.data = fitted;
  }
  if (length != NULL) *length = text.size;
  return text.data;
}

void strpack_free(char* text) { free(text); }

const char* strpack_last_error(void) {
  switch (error_state) {
    case ERROR_TEXT:
      return error_text;
    case ERROR_OUT_OF_MEMORY:
      return strerror(ENOMEM);
    case NO_ERROR:
      break;
  }
  return "";
}
