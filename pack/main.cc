#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/file.h"
#include "common/standard_fds.h"
#include "pack/pack.h"

namespace {

// Converts as the command line asks. Returns the exit status.
int PackAsAsked(int argc, char** argv, strpack::pack::PackRun* run) {
  int status = strpack::pack::ReadCommandLine(argc, argv, &run->options, stdout);
  if (status >= 0) return status;
  std::string err;
  if (!strpack::pack::PackFile(run, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 255;
  }
  if (run->options.silent == 0) strpack::pack::PrintSummary(run->options, run->tally, stdout);
  return 0;
}

// The run that a failed allocation ends. The handler that operator new calls
// takes no arguments, so it finds the run here.
strpack::pack::PackRun* run_to_end = nullptr;

// Called when an allocation fails: drops the data file being written and
// reports the failure for the file that was being worked on, allocating
// nothing. Throwing std::bad_alloc instead could fail in turn when memory is
// that short.
[[noreturn]] void EndForWantOfMemory() {
  strpack::pack::PackRun* const run = run_to_end;
  const std::string& subject =
      run->output.fd >= 0 ? run->options.data_name : run->options.input_name;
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
  strpack::pack::PackRun run;
  run_to_end = &run;
  std::set_new_handler(EndForWantOfMemory);
  const int status = PackAsAsked(argc, argv, &run);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "standard output: %s\n", strerror(errno));
    return 255;
  }
  return status;
}
