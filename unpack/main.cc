#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/file.h"
#include "common/standard_fds.h"
#include "unpack/unpack.h"

namespace {

// Extracts as the command line asks, through *out. Returns the exit status.
int UnpackAsAsked(int argc, char** argv, strpack::unpack::UnpackOptions* options,
                  strpack::Output* out) {
  const int status = strpack::unpack::ReadCommandLine(argc, argv, options, stdout);
  if (status >= 0) return status;
  std::string err;
  if (!strpack::unpack::UnpackFile(*options, out, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 255;
  }
  return 0;
}

// The run that a failed allocation ends. The handler that operator new calls
// takes no arguments, so it finds the run here.
struct UnpackRun {
  strpack::unpack::UnpackOptions options;
  strpack::Output output;
};
UnpackRun* run_to_end = nullptr;

// Called when an allocation fails: drops the output being written and
// reports the failure for the file that was being worked on, allocating
// nothing. Throwing std::bad_alloc instead could fail in turn when memory is
// that short.
[[noreturn]] void EndForWantOfMemory() {
  UnpackRun* const run = run_to_end;
  const std::string& subject =
      run->output.fd >= 0 ? run->options.output_name : run->options.data_name;
  strpack::AbortOutput(&run->output);
  fprintf(stderr, "%s: %s\n", subject.c_str(), strerror(ENOMEM));
  exit(255);
}

}  // namespace

int main(int argc, char** argv) {
  strpack::IgnoreFileSizeSignal();
  if (!strpack::OpenStandardDescriptors()) {
    fprintf(stderr, "%s\n", strpack::ErrorReport("/dev/null").c_str());
    return 255;
  }
  UnpackRun run;
  run_to_end = &run;
  std::set_new_handler(EndForWantOfMemory);
  const int status = UnpackAsAsked(argc, argv, &run.options, &run.output);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "standard output: %s\n", strerror(errno));
    return 255;
  }
  return status;
}
