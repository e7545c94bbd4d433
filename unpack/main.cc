#include <cstdio>
#include <string>

#include "io/guards.h"
#include "run/program.h"
#include "unpack/unpack.h"

namespace {

// One run of strunpack, owned by the main routine: the settings and the
// output being written, which a failed allocation must still be able to drop.
struct UnpackRun {
  strpack::unpack::UnpackOptions options;
  strpack::Output output;
};

// Extracts as the command line asks. Returns the exit status.
int UnpackAsAsked(int argc, char** argv, UnpackRun* run) {
  const int status = strpack::unpack::ReadCommandLine(argc, argv, &run->options, stdout);
  if (status >= 0) return status;
  std::string err;
  if (!strpack::unpack::UnpackFile(run->options, &run->output, &err)) {
    fprintf(stderr, "%s\n", err.c_str());
    return 255;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!strpack::StartProgram()) return 255;
  UnpackRun run;
  strpack::EndRunOnWantOfMemory(&run.output, &run.options.data_name, &run.options.output_name);
  return strpack::FinishProgram(UnpackAsAsked(argc, argv, &run));
}
