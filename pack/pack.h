// strpack: converts a delimited text file into an indexed data file.
//
// A run reads the text file twice. The counting pass finds every string and
// delimiter line and hands on a Layout (where each string's text lies) and a
// Tally (what the header and the summary say). The writing pass takes both,
// writes the header and the offset table from them, then copies each
// string's text into the data file while it checks that the input still
// holds the delimiter lines the counting pass found.

#ifndef STRPACK_PACK_PACK_H_
#define STRPACK_PACK_PACK_H_

#include <sys/stat.h>

#include <cstddef>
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

// What the counting pass found of the whole input. Lengths, sections and the
// size are kept for at most kMaxStrings strings: an input with more is
// refused.
struct Tally {
  uint64_t strings = 0;
  uint64_t longest = 0;
  uint64_t shortest = 0;
  int sections_filled = 0;
  int32_t sections[kSectionSlots] = {0, 0, 0};
  uint64_t body_bytes = 0;  // the string bodies with their NULs
  uint64_t input_size = 0;
};

// Where each string's text lies in the input: for each string, in order, the
// bytes from the end of the previous string's text (the delimiter line
// between them) to its own text, the length of its text doubled plus one
// where the text holds a CR, and then, only where it holds a CR, the number
// of CR LF pairs in it (each one byte in the data file). The numbers are
// variable-length (common/varint.h), so most strings take two or three
// bytes and many short strings touch few pages.
struct Layout {
  std::unique_ptr<uint8_t[]> bytes;  // room for kMaxStrings strings
  size_t used = 0;
};

// The text file, open for both passes.
struct Input {
  std::string name;     // for messages
  char delimiter = '%';  // that its delimiter lines begin with
  int fd = -1;
  struct stat stat = {};  // as the counting pass began
  // Both passes read blocks of block_size bytes into `block`, which has
  // room for a few bytes carried over from the previous block before it and
  // for one byte after it.
  size_t block_size = 0;
  std::unique_ptr<char[]> storage;
  char* block = nullptr;
};

// One run of strpack, owned by the main routine: the settings, what the
// passes hand on, and the data file being written, which a failed
// allocation must still be able to drop.
struct PackRun {
  PackOptions options;
  Input input;
  Layout layout;
  Tally tally;
  Output output;
};

// Reads the arguments after the program name into *options, printing usage
// messages on `out`. Returns -1 to go on, or the status to exit with.
int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out);

// Whether the line starting at `line`, of which `avail` bytes are at hand
// (the whole rest of the input, or at least 3 bytes), is a delimiter line.
// Inline: both passes ask it at every line start of the delimiting character.
inline bool IsDelimiterLine(const char* line, size_t avail, char delimiter) {
  if (avail < 2 || line[0] != delimiter || delimiter == '\n') return false;
  if (line[1] != delimiter && line[1] != '-') return false;
  // With CR as the delimiting character, a CR before LF is the line end.
  return !(line[1] == '\r' && avail > 2 && line[2] == '\n');
}

// The steps of PackFile, for a caller that looks at the input between the
// passes or reads it in blocks of another size. CountInput opens the input,
// counts it in blocks of `block_size` bytes (the programs read kReadSize; a
// small file is read in blocks of kBlockSize, see ReadSizeFor)
// and refuses one that cannot be converted; MakeDataFile then writes the data
// file, or nothing; CloseInput closes the input, whichever step ended the
// run.
bool CountInput(PackRun* run, size_t block_size, std::string* err);
bool MakeDataFile(PackRun* run, std::string* err);
void CloseInput(PackRun* run);

// Converts options.input_name into options.data_name. On failure nothing is
// left in place of the data file and *err holds the message.
bool PackFile(PackRun* run, std::string* err);

// Prints the four summary lines of a finished run.
void PrintSummary(const PackOptions& options, const Tally& tally, FILE* out);

void Usage(FILE* out);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_PACK_H_
