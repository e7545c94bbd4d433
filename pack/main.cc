#include <unistd.h>

#include <cstdio>
#include <string>

#include "io/guards.h"
#include "pack/pack.h"
#include "run/program.h"

namespace {

// Converts as the command line asks. Returns the exit status.
int PackAsAsked(int argc, char** argv, strpack::pack::PackRun* run) {
  int status = strpack::pack::ReadCommandLine(argc, argv, &run->options, stdout);
  if (status >= 0) return status;
  // The standard output unless PrepareInput finds the data file there.
  if (!run->options.silent) run->summary_fd = STDOUT_FILENO;
  std::string err;
  if (!strpack::pack::PackFile(run, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 255;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!strpack::StartProgram()) return 255;
  strpack::pack::PackRun run;
  strpack::EndRunOnWantOfMemory(&run.output, &run.options.input_name, &run.options.data_name);
  return strpack::FinishProgram(PackAsAsked(argc, argv, &run));
}
