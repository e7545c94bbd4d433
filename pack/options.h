// strpack's command line: the settings it reads, the usage listing, and the
// summary printed after a run.

#ifndef STRPACK_PACK_OPTIONS_H_
#define STRPACK_PACK_OPTIONS_H_

#include <cstdio>
#include <string>

namespace strpack::pack {

struct Tally;

// What the command line sets.
struct PackOptions {
  std::string input_name;
  bool has_input = false;
  std::string data_name;
  char delimiter = '%';
  bool silent = false;  // no summary
};

// Reads the arguments after the program name into *options, printing usage
// messages on `out`. Returns -1 to go on, or the status to exit with.
int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out);

// Prints the four summary lines of a finished run.
void PrintSummary(const PackOptions& options, const Tally& tally, FILE* out);

// Prints the usage listing on `out`.
void Usage(FILE* out);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_OPTIONS_H_
