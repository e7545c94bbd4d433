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
// messages, the --help listing or the --version line on `out`. Returns -1 to
// go on, or the status to exit with.
int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out);

// The four summary lines of a finished run.
std::string SummaryText(const PackOptions& options, const Tally& tally);

// Where the summary of a run that writes `data_name` goes: the standard
// error when that name is the file open on the standard output (the data
// file then is all that goes there), else the standard output.
int SummaryDescriptor(const std::string& data_name);

// Writes `text` to descriptor `fd` (1 or 2), failing with
// "standard output: <system error text>" (or "standard error: ...").
bool WriteSummary(int fd, const std::string& text, std::string* err);

// The listing of "strpack -".
void Usage(FILE* out);

// The --help listing: Usage, then where the manual page is.
void Help(FILE* out);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_OPTIONS_H_
