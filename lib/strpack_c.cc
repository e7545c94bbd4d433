// The C interface, a thin layer over the C++ one: a strpack_file owns a
// DataFile, and each failure's message is kept per thread for
// strpack_last_error().

#include "lib/strpack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "lib/datafile.h"

struct strpack_file {
  strpack::DataFile data;
};

namespace {

thread_local std::string last_error;

// Keeps `err` as the thread's last failure.
void Fail(std::string err) { last_error = std::move(err); }

// A call that succeeded leaves no message of an earlier one.
void Succeed() { last_error.clear(); }

// The same when memory ran out, when even the message may not fit.
void FailOutOfMemory(const std::string& name) {
  try {
    last_error = name + ": " + std::strerror(ENOMEM);
  } catch (const std::bad_alloc&) {
    last_error.clear();
  }
}

// String `index` of `file` into *text; no exception leaves the C interface.
bool Read(const strpack_file* file, uint32_t index, std::string* text) {
  std::string err;
  try {
    if (strpack::ReadString(file->data, index, text, &err)) {
      Succeed();
      return true;
    }
    Fail(std::move(err));
  } catch (const std::bad_alloc&) {
    FailOutOfMemory(file->data.name);
  }
  return false;
}

}  // namespace

extern "C" {

strpack_file* strpack_open(const char* name) {
  strpack_file* file = nullptr;
  std::string err;
  try {
    file = new strpack_file;
    if (strpack::OpenDataFile(name, &file->data, &err)) {
      Succeed();
      return file;
    }
    Fail(std::move(err));
  } catch (const std::bad_alloc&) {
    FailOutOfMemory(name);
  }
  delete file;
  return nullptr;
}

void strpack_close(strpack_file* file) {
  if (file == nullptr) return;
  strpack::CloseDataFile(&file->data);
  delete file;
}

uint32_t strpack_count(const strpack_file* file) { return file->data.header.count; }

uint32_t strpack_longest(const strpack_file* file) { return file->data.header.longest; }

uint32_t strpack_shortest(const strpack_file* file) { return file->data.header.shortest; }

int32_t strpack_section(const strpack_file* file, int slot) {
  if (slot < 0 || slot >= strpack::kSectionSlots) return 0;
  return file->data.header.sections[slot];
}

int64_t strpack_read(const strpack_file* file, uint32_t index, char* buf, size_t size) {
  std::string text;
  if (!Read(file, index, &text)) return -1;
  if (size > 0) {
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int64_t>(text.size());
}

char* strpack_read_alloc(const strpack_file* file, uint32_t index, size_t* length) {
  std::string text;
  if (!Read(file, index, &text)) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    FailOutOfMemory(file->data.name);
    return nullptr;
  }
  std::memcpy(copy, text.data(), text.size() + 1);
  if (length != nullptr) *length = text.size();
  return copy;
}

void strpack_free(char* text) { std::free(text); }

const char* strpack_last_error(void) { return last_error.c_str(); }

}  // extern "C"
