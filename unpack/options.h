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
  // One name was given and ".dat" appended to it to name the data file.
  bool dat_appended = false;
};

// Works out the two names from the arguments after the program name, printing
// the usage message on `out` when there are none, and the --help listing or
// the --version line when asked. Returns -1 to go on, or the status to exit
// with.
int ReadCommandLine(int argc, char** argv, UnpackOptions* options, FILE* out);

// The words that follow the report of a missing data file where the name
// rule appended ".dat" to a name that ends in ".dat" itself (its first dot
// lies in a folder's part, as in "./quotes.dat") and that name exists: how
// to read it, by giving both names. Empty otherwise.
std::string NameRuleHint(const UnpackOptions& options);

// Prints the usage line on `out`.
void Usage(FILE* out);

// The --help listing: Usage, then where the manual page is.
void Help(FILE* out);

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_OPTIONS_H_
