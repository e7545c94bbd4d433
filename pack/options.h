// strpack's command line: the settings it reads and the usage listing.

#ifndef STRPACK_PACK_OPTIONS_H_
#define STRPACK_PACK_OPTIONS_H_

#include <cstdio>
#include <string>

namespace strpack::pack {

// What the command line sets.
struct PackOptions {
  std::string input_name;
  bool has_input = false;
  std::string data_name;
  char delimiter = '%';
  bool silent = false;  // no summary
};

// Reads the arguments after the program name into *options, printing usage
// messages, the --help listing or the --version line on `out`. Returns -1 to
// go on, or the status to exit with.
int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out);

// The listing of "strpack -".
void Usage(FILE* out);

// The --help listing: Usage, then where the manual page is.
void Help(FILE* out);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_OPTIONS_H_
