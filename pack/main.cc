#include <cstdio>
#include <string>

#include "common/standard_fds.h"
#include "pack/pack.h"

int main(int argc, char** argv) {
  if (!strpack::OpenStandardDescriptors()) {
    fprintf(stderr, "%s\n", strpack::ErrorReport("/dev/null").c_str());
    return 255;
  }
  strpack::pack::PackState state;
  int status = strpack::pack::ReadCommandLine(argc, argv, &state.options, stdout);
  if (status < 0) {
    std::string err;
    if (strpack::pack::PackFile(&state, &err)) {
      if (state.options.silent == 0) strpack::pack::PrintSummary(state, stdout);
      status = 0;
    } else {
      fprintf(stderr, "%s\n", err.c_str());
      status = 255;
    }
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "%s\n", strpack::ErrorReport("standard output").c_str());
    return 255;
  }
  return status;
}
