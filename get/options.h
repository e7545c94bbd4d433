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
  kRandom,   // strings chosen at random (-r, or no number given)
  kInfo,     // the header (-i)
  kMatch,    // the strings that match a regular expression (--match)
  kList,     // an entry for each string (--list)
};

// Lengths in bytes, both included, that a random pick, a search or a list
// keeps to (--min-length, --max-length).
struct LengthBounds {
  uint64_t min = 0;
  uint64_t max = UINT64_MAX;
};

// Whether `length` lies within `bounds`.
inline bool WithinBounds(const LengthBounds& bounds, uint64_t length) {
  return length >= bounds.min && length <= bounds.max;
}

// What the command line sets.
struct GetOptions {
  std::vector<std::string> data_names;  // kNumbers: exactly one
  GetMode mode = GetMode::kNumbers;
  std::vector<uint32_t> numbers;  // kNumbers: in the order given
  uint32_t random_count = 1;      // kRandom: how many distinct strings, of all files
  bool has_section = false;       // kRandom: only from section `section` of each
  uint32_t section = 0;
  bool nul_end = false;      // a NUL after each string printed
  bool show_source = false;  // a source line before each string printed
  std::string pattern;       // kMatch: the extended regular expression
  bool ignore_case = false;  // kMatch
  bool has_bounds = false;   // kRandom, kMatch, kList: `bounds` was given
  LengthBounds bounds;
};

// The flags regcomp takes for options.pattern.
int PatternFlags(const GetOptions& options);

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
