// strget's command line: the settings it reads and the usage listing.

#ifndef STRPACK_GET_OPTIONS_H_
#define STRPACK_GET_OPTIONS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace strpack::get {

// What a run prints.
enum class GetMode {
  kNumbers,  // the strings named by number
  kRandom,   // strings chosen at random (-r)
  kInfo,     // the header (-i)
};

// What the command line sets.
struct GetOptions {
  std::vector<std::string> data_names;  // kNumbers: exactly one
  GetMode mode = GetMode::kNumbers;
  std::vector<uint32_t> numbers;  // kNumbers: in the order given
  uint32_t random_count = 1;      // kRandom: how many distinct strings, of all files
  bool has_section = false;       // kRandom: only from section `section` of each
  uint32_t section = 0;
  bool nul_end = false;  // a NUL after each string printed
};

// Reads the arguments after the program name into *options, printing the
// usage listing, --help and --version on `out` and usage messages on
// `errors`. Returns -1 to go on, or the status to exit with.
int ReadCommandLine(int argc, char** argv, GetOptions* options, FILE* out, FILE* errors);

// The listing of "strget -".
void Usage(FILE* out);

// The --help listing: Usage, then where the manual page is.
void Help(FILE* out);

}  // namespace strpack::get

#endif  // STRPACK_GET_OPTIONS_H_
