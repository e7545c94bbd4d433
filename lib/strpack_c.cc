// The C interface, a thin layer over the C++ one: a strpack_file owns a
// DataFile, and each failure's message is kept per thread for
// strpack_last_error(). No C++ exception leaves it, and a NULL where a
// pointer is needed is a failure like any other. A caller that reads more
// than a few strings gets the whole table read once, so that each string
// after it is one read.

#include "lib/strpack.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "lib/datafile.h"
#include "lib/raw_text.h"

// Reads of one file may run on several threads at once: `data` is read and
// never changed; `with_table`, its copy with the table, is set once, whole,
// by the thread that set `loading`, and read from then on. (No mutex:
// std::mutex brings the run-time's system_error, its start-up work and an
// import, into every caller.)
struct strpack_file {
  strpack::DataFile data;
  // What reads through a const strpack_file* may change.
  mutable std::atomic<unsigned> reads{0};
  mutable std::atomic<bool> loading{false};
  mutable std::atomic<strpack::DataFile*> with_table{nullptr};
};

namespace {

// The thread's last failure message, kept where has_error says so. Only a
// failure reaches the string, so that a thread that never fails does not
// register its destruction at the thread's end (work at each first call).
std::string& LastError() noexcept {
  thread_local std::string text;
  return text;
}
thread_local bool has_error = false;
// Memory ran out even for the message: strpack_last_error gives the
// system's text for it alone.
thread_local bool out_of_memory = false;

// Keeps `err` as the thread's last failure. Moving a string allocates
// nothing.
void Fail(std::string err) noexcept {
  LastError() = std::move(err);
  has_error = true;
  out_of_memory = false;
}

// A call that succeeded leaves no message of an earlier one.
void Succeed() noexcept {
  has_error = false;
  out_of_memory = false;
}

// The same when memory ran out, when even the message may not fit.
void FailOutOfMemory(const char* name) noexcept {
  try {
    Fail(std::string(name) + ": " + std::strerror(ENOMEM));
  } catch (...) {
    has_error = false;
    out_of_memory = true;
  }
}

// A NULL given to `function` for `what`.
void FailNull(const char* function, const char* what) noexcept {
  try {
    Fail(std::string(function) + ": no " + what + " (NULL)");
  } catch (...) {
    FailOutOfMemory(function);
  }
}

// Reads after which the whole table is read: one string, or a few, costs
// no more than its own entries.
constexpr unsigned kReadsBeforeTable = 4;

// Memory past a string that strpack_read_alloc hands back rather than to
// its caller.
constexpr size_t kReadAllocSlack = 4096;

// Reads the table into a copy of file->data and sets it as file->with_table,
// in the one thread that gets to (`loading`); the others read entry by entry
// meanwhile, without waiting. Returns the copy, or nullptr where another
// thread reads it or it could not be read: a failure leaves the strings read
// entry by entry, each reporting its own fault, and a later read tries again.
const strpack::DataFile* LoadTable(const strpack_file* file) {
  if (file->loading.exchange(true, std::memory_order_acquire)) return nullptr;
  std::unique_ptr<strpack::DataFile> copy;
  try {
    copy = std::make_unique<strpack::DataFile>(file->data);
    std::string ignored;
    if (!strpack::ReadTable(copy.get(), &ignored)) copy.reset();
  } catch (...) {
    file->loading.store(false, std::memory_order_release);
    throw;
  }
  if (copy == nullptr) {
    file->loading.store(false, std::memory_order_release);
    return nullptr;
  }
  file->with_table.store(copy.get(), std::memory_order_release);
  return copy.release();
}

// The DataFile to read from: the one with the table once it is there.
const strpack::DataFile& ReadFrom(const strpack_file* file) {
  if (const strpack::DataFile* table = file->with_table.load(std::memory_order_acquire)) {
    return *table;
  }
  if (file->reads.fetch_add(1, std::memory_order_relaxed) + 1 >= kReadsBeforeTable) {
    if (const strpack::DataFile* table = LoadTable(file)) return *table;
  }
  return file->data;
}

// String `index` of `file` into *text, read in place with nothing copied;
// a failure leaves *text freed.
bool Read(const strpack_file* file, uint32_t index, strpack::RawText* text) noexcept {
  try {
    std::string err;
    if (strpack::ReadRawString(ReadFrom(file), index, text, &err)) {
      Succeed();
      return true;
    }
    Fail(std::move(err));
  } catch (...) {
    FailOutOfMemory(file->data.name.c_str());
  }
  strpack::FreeRawText(text);
  return false;
}

// The file whose header field `function` reads, or NULL after the failure.
const strpack_file* HeaderOf(const strpack_file* file, const char* function) noexcept {
  if (file == nullptr) FailNull(function, "file");
  return file;
}

}  // namespace

extern "C" {

strpack_file* strpack_open(const char* name) {
  if (name == nullptr) {
    FailNull("strpack_open", "file name");
    return nullptr;
  }
  strpack_file* file = nullptr;
  try {
    file = new strpack_file;
    std::string err;
    if (strpack::OpenDataFile(name, &file->data, &err)) {
      Succeed();
      return file;
    }
    Fail(std::move(err));
  } catch (...) {
    // Only an allocation can fail here; OpenDataFile has closed the file.
    FailOutOfMemory(name);
  }
  delete file;
  return nullptr;
}

void strpack_close(strpack_file* file) {
  if (file == nullptr) return;
  // with_table shares data's descriptor.
  strpack::CloseDataFile(&file->data);
  delete file->with_table.load(std::memory_order_relaxed);
  delete file;
}

uint32_t strpack_count(const strpack_file* file) {
  return HeaderOf(file, "strpack_count") ? file->data.header.count : 0;
}

uint32_t strpack_longest(const strpack_file* file) {
  return HeaderOf(file, "strpack_longest") ? file->data.header.longest : 0;
}

uint32_t strpack_shortest(const strpack_file* file) {
  return HeaderOf(file, "strpack_shortest") ? file->data.header.shortest : 0;
}

int32_t strpack_section(const strpack_file* file, int slot) {
  if (!HeaderOf(file, "strpack_section") || slot < 0 || slot >= strpack::kSectionSlots) {
    return 0;
  }
  return file->data.header.sections[slot];
}

int64_t strpack_read(const strpack_file* file, uint32_t index, char* buf, size_t size) {
  if (file == nullptr || (buf == nullptr && size > 0)) {
    FailNull("strpack_read", file == nullptr ? "file" : "buffer");
    return -1;
  }
  strpack::RawText text;
  if (!Read(file, index, &text)) return -1;
  if (size > 0) {
    const size_t n = text.size < size ? text.size : size - 1;
    std::memcpy(buf, text.data, n);
    buf[n] = '\0';
  }
  const size_t length = text.size;
  strpack::FreeRawText(&text);
  return static_cast<int64_t>(length);
}

char* strpack_read_alloc(const strpack_file* file, uint32_t index, size_t* length) {
  if (file == nullptr) {
    FailNull("strpack_read_alloc", "file");
    return nullptr;
  }
  strpack::RawText text;
  if (!Read(file, index, &text)) return nullptr;
  // The caller gets the memory read into, its NUL included. A read up to
  // the file's end may have taken far more than the string: that goes back.
  if (text.capacity - text.size > kReadAllocSlack) {
    if (void* fitted = std::realloc(text.data, text.size + 1))
      text.data = static_cast<char*>(fitted);
  }
  if (length != nullptr) *length = text.size;
  return text.data;
}

void strpack_free(char* text) { std::free(text); }

const char* strpack_last_error(void) {
  if (out_of_memory) return std::strerror(ENOMEM);
  return has_error ? LastError().c_str() : "";
}

}  // extern "C"
