#include "io/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/sys.h"
#include "io/replace.h"
#include "io/signals.h"
#include "io/target.h"

namespace strpack {

namespace {

// Which of descriptors 0 to 2 were closed at the start, and hold /dev/null.
bool g_closed_at_start[3] = {};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Returns
// false, errno set, when one cannot be opened.
bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    // fstat, not fcntl: a call the programs import anyway.
    struct stat st;
    if (fstat(fd, &st) == 0 || errno != EBADF) continue;
    g_closed_at_start[fd] = true;
    // The lower descriptors are open, so this one is the lowest free.
    const int got = open("/dev/null", O_RDONLY | O_NOCTTY);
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

bool RefuseClosedStandardStream(const std::string& name, std::string* err) {
  // Where none was closed no name can lead to one (and no name is looked at).
  if (!g_closed_at_start[0] && !g_closed_at_start[1] && !g_closed_at_start[2]) return true;
  Place place;
  std::string unused;
  int fd = -1;
  if (ResolveTarget(name, &place, &unused) && place.proc_link) fd = OwnDescriptor(place);
  LeavePlace(&place);
  if (fd < 0 || fd > 2 || !g_closed_at_start[fd]) return true;
  *err = ErrorMessage(name, EBADF);
  return false;
}

void EndRunOnWantOfMemory(Output* out, const std::string* input_name,
                          const std::string* output_name) {
  g_memory_watch = {out, input_name, output_name};
  std::set_new_handler(EndForWantOfMemory);
}

bool RefuseOutputOverInput(int input_fd, const std::string& input_name, const char* kind,
                           const std::string& output_name, std::string* err) {
  if (!IsSameFile(input_fd, output_name)) return true;
  *err = output_name + ": is the " + kind + " " + input_name + "; not replacing it";
  return false;
}

int FinishProgram(int status) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "standard output: %s\n", strerror(errno));
  return 255;
}

}  // namespace strpack
