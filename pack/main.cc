#include <cstdio>
#include <new>
#include <string>

#include "common/program.h"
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

// Called when an allocation fails, for the file being worked on.
[[noreturn]] void OutOfMemory() {
  strpack::pack::PackRun* const run = run_to_end;
  strpack::EndForWantOfMemory(
      &run->output, run->output.fd >= 0 ? run->options.data_name : run->options.input_name);
}

}  // namespace

int main(int argc, char** argv) {
  if (!strpack::StartProgram()) return 255;
  strpack::pack::PackRun run;
  run_to_end = &run;
  std::set_new_handler(OutOfMemory);
  return strpack::FinishProgram(PackAsAsked(argc, argv, &run));
}
