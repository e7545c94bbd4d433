#include <cstdio>
#include <string>

#include "common/file.h"
#include "common/standard_fds.h"
#include "unpack/unpack.h"

int main(int argc, char** argv) {
  if (!strpack::OpenStandardDescriptors()) {
    fprintf(stderr, "%s\n", strpack::ErrorReport("/dev/null").c_str());
    return 255;
  }
  strpack::unpack::UnpackOptions options;
  int status = strpack::unpack::ReadCommandLine(argc, argv, &options, stdout);
  if (status < 0) {
    std::string err;
    status = 0;
    if (!strpack::unpack::UnpackFile(options, &err)) {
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
