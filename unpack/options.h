// strunpack's command line: the data file's name and the output's, worked
// out from one name or taken as two, and the usage line.

#ifndef STRPACK_UNPACK_OPTIONS_H_
#define STRPACK_UNPACK_OPTIONS_H_

#include <cstdio>
#include <string>

namespace strpack::unpack {

// What the command line sets.
struct UnpackOptions {
  std::string data_name;
  std::string output_name;
};

// Works out the two names from the arguments after the program name, printing
// the usage message on `out` when there are none, and the --help listing or
// the --version line when asked. Returns -1 to go on, or the status to exit
// with.
int ReadCommandLine(int argc, char** argv, UnpackOptions* options, FILE* out);

// Prints the usage line on `out`.
void Usage(FILE* out);

// The --help listing: Usage, then where the manual page is.
void Help(FILE* out);

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_OPTIONS_H_
