#include "io/guards.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/sys.h"
#include "io/replace.h"
#include "io/target.h"
#include "run/program.h"

namespace strpack {

namespace {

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

// Where no standard descriptor was closed at the start, which is the common
// case, no name is looked at.
bool RefuseClosedStandardStream(const std::string& name, std::string* err) {
  if (!AnyClosedAtStart()) return true;
  ResolvedName resolved;
  ResolveName(name, &resolved);
  const bool ok = RefuseClosedStandardStream(resolved, name, err);
  LeavePlace(&resolved.place);
  return ok;
}

bool RefuseClosedStandardStream(const ResolvedName& resolved, const std::string& name,
                                std::string* err) {
  if (!AnyClosedAtStart()) return true;
  const int fd = resolved.ok && resolved.place.proc_link ? OwnDescriptor(resolved.place) : -1;
  if (!ClosedAtStart(fd)) return true;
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

}  // namespace strpack
