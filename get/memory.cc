#include "get/memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace strpack::get {

namespace {

const std::string* g_name = nullptr;

// Appends `text` to the message in buf[0 .. *used), as far as it fits.
void Append(char* buf, size_t size, size_t* used, const char* text, size_t n) {
  const size_t room = size - *used;
  if (n > room) n = room;
  memcpy(buf + *used, text, n);
  *used += n;
}

}  // namespace

void NameInWantOfMemory(const std::string* name) { g_name = name; }

void EndForWantOfMemory() {
  EndWithMessage(g_name != nullptr ? g_name->c_str() : "strget", strerror(ENOMEM));
}

void EndWithMessage(const char* subject, const char* why) {
  char message[4096];
  size_t used = 0;
  Append(message, sizeof message - 1, &used, subject, strlen(subject));
  Append(message, sizeof message - 1, &used, ": ", 2);
  Append(message, sizeof message - 1, &used, why, strlen(why));
  message[used++] = '\n';
  // Nothing more can be said where the report cannot be written.
  [[maybe_unused]] const ssize_t written = write(2, message, used);
  _exit(255);
}

}  // namespace strpack::get
