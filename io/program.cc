#include "io/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/sys.h"
#include "io/raw_calls.h"
#include "io/replace.h"
#include "io/signals.h"
#include "io/target.h"

namespace strpack {

namespace {

// Which of descriptors 0 to 2 were closed at the start, and hold /dev/null;
// whether any was.
bool g_closed_at_start[3] = {};
bool g_any_closed_at_start = false;

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Returns
// false, errno set, when one cannot be opened.
bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (raw::Fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    g_closed_at_start[fd] = true;
    g_any_closed_at_start = true;
    // The lower descriptors are open, so this one is the lowest free.
    const int got = openat(AT_FDCWD, "/dev/null", O_RDONLY | O_NOCTTY);
    if (got < 0) return false;
    if (got != fd) {
      close(got);
      errno = EBADF;
      return false;
    }
  }
  return true;
}

// The run that a failed allocation ends. The handler that operator new calls
// takes no arguments, so it finds the run here.
struct MemoryWatch {
  Output* out = nullptr;
  const std::string* input_name = nullptr;
  const std::string* output_name = nullptr;
};
MemoryWatch g_memory_watch;

[[noreturn]] void EndForWantOfMemory() {
  const MemoryWatch& watch = g_memory_watch;
  const std::string& subject = watch.out->fd >= 0 ? *watch.output_name : *watch.input_name;
  AbortOutput(watch.out);
  fprintf(stderr, "%s: %s\n", subject.c_str(), strerror(ENOMEM));
  exit(255);
}

}  // namespace

bool StartProgram() {
  IgnoreFileSizeSignal();
  if (OpenStandardDescriptors()) return true;
  fprintf(stderr, "%s\n", ErrorReport("/dev/null").c_str());
  return false;
}

// Where no standard descriptor was closed at the start, which is the common
// case, no name is looked at.
bool RefuseClosedStandardStream(const std::string& name, std::string* err) {
  if (!g_any_closed_at_start) return true;
  ResolvedName resolved;
  ResolveName(name, &resolved);
  const bool ok = RefuseClosedStandardStream(resolved, name, err);
  LeavePlace(&resolved.place);
  return ok;
}

bool RefuseClosedStandardStream(const ResolvedName& resolved, const std::string& name,
                                std::string* err) {
  if (!g_any_closed_at_start) return true;
  const int fd = resolved.ok && resolved.place.proc_link ? OwnDescriptor(resolved.place) : -1;
  if (fd < 0 || fd > 2 || !g_closed_at_start[fd]) return true;
  *err = ErrorMessage(name, EBADF);
  return false;
}

void EndRunOnWantOfMemory(Output* out, const std::string* input_name,
                          const std::string* output_name) {
  g_memory_watch = {out, input_name, output_name};
  std::set_new_handler(EndForWantOfMemory);
}

bool RefuseOutputOverInput(const RunFiles& files, const char* kind, std::string* err) {
  if (!files.known || !LeadsToFile(files.output, files.output_name, files.input_st)) return true;
  *err = files.output_name + ": is the " + kind + " " + files.input_name + "; not replacing it";
  return false;
}

int FinishProgram(int status) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "standard output: %s\n", strerror(errno));
  return 255;
}

}  // namespace strpack
