#include <cstdio>
#include <new>
#include <string>

#include "common/program.h"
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

// Called when an allocation fails, for the file being worked on.
[[noreturn]] void OutOfMemory() {
  UnpackRun* const run = run_to_end;
  strpack::EndForWantOfMemory(
      &run->output, run->output.fd >= 0 ? run->options.output_name : run->options.data_name);
}

}  // namespace

int main(int argc, char** argv) {
  if (!strpack::StartProgram()) return 255;
  UnpackRun run;
  run_to_end = &run;
  std::set_new_handler(OutOfMemory);
  return strpack::FinishProgram(UnpackAsAsked(argc, argv, &run.options, &run.output));
}
