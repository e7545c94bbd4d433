// strpack: converts a delimited text file into an indexed data file.

#ifndef STRPACK_PACK_PACK_H_
#define STRPACK_PACK_PACK_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/file.h"
#include "common/header.h"

namespace strpack::pack {

// What the command line sets.
struct PackOptions {
  std::string input_name;
  bool has_input = false;
  std::string data_name;
  char delimiter = '%';
  int silent = 0;
};

// What the counting pass finds. The lengths and the size are worked out only
// for at most kMaxStrings strings: an input with more is refused.
struct PassTally {
  uint64_t strings = 0;  // strings ended so far
  uint64_t longest = 0;
  uint64_t shortest = 0;
  int sections_filled = 0;
  int32_t sections[kSectionSlots] = {0, 0, 0};
  uint64_t body_bytes = 0;  // bodies with their NULs
};

// The state of one strpack run.
struct PackState {
  PackOptions options;
  int input_fd = -1;
  std::unique_ptr<char[]> input_storage;
  char* input_block = nullptr;  // page-aligned, with room for carried bytes
  // The counting pass finds these; the writing pass copies the text between
  // the delimiter lines and checks that it meets the same strings.
  PassTally counted;
  // Where the first kMaxStrings strings lie: for each the length of its
  // text (doubled, plus one where the text holds a CR), then the CR LF pairs
  // in it where it holds a CR, then, but after the last, the length of the
  // delimiter line that follows it, as numbers of seven bits a byte
  // (common/varint.h). Most take one or two bytes, so that many short strings
  // touch few pages. A string's length follows from these.
  std::unique_ptr<uint8_t[]> layout;
  size_t layout_used = 0;
  uint64_t input_size = 0;
  struct stat input_stat = {};  // as the counting pass began
  Header header;
  // The data file being written. Held here, not by the routine that writes
  // it, so that a run ended by an exception can still be aborted.
  Output output;
  // Where the counting pass stands.
  uint64_t text_begin = 0;       // input offset of the string being read
  uint64_t delimiter_begin = 0;  // and of the delimiter line being skipped
  uint64_t crlf = 0;    // CR LF pairs in the string being read
  bool has_cr = false;  // and whether it holds any CR
  bool at_line_start = true;
  bool in_delimiter_line = false;
};

// Reads the arguments after the program name into *options, printing usage
// messages on `out`. Returns -1 to go on, or the status to exit with.
int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out);

// Whether the line starting at `line`, of which `avail` bytes are at hand
// (the whole rest of the input, or at least 3 bytes), is a delimiter line.
bool IsDelimiterLine(const char* line, size_t avail, char delimiter);

// The steps of PackFile, for a caller that looks at the input between the
// passes. CountInput opens the input, counts it and refuses one that cannot
// be converted; MakeDataFile then writes the data file, or nothing; CloseInput
// closes the input, whichever step ended the run.
bool CountInput(PackState* state, std::string* err);
bool MakeDataFile(PackState* state, std::string* err);
void CloseInput(PackState* state);

// Converts options.input_name into options.data_name. On failure nothing is
// left in place of the data file and *err holds the message. An allocation
// that fails throws std::bad_alloc, and state->output may then be open: the
// caller aborts it.
bool PackFile(PackState* state, std::string* err);

// Prints the four summary lines of a finished run.
void PrintSummary(const PackState& state, FILE* out);

void Usage(FILE* out);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_PACK_H_
