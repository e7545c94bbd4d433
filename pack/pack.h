// strpack: converts a delimited text file into an indexed data file.
//
// A run reads the text file twice, or once where one block holds it (a small
// file that did not change while it was read). The counting pass (pack/count_pass.h) finds every
// string and delimiter line and hands on a Layout and a Tally (pack/layout.h). The index
// (pack/index.h) is written from both alone; the writing pass (pack/copy_pass.h) then copies each
// string's text into the data file, from the counting pass's block where that holds the input, else
// while it checks each block it reads again against the counting pass's hash of it
// (pack/block_hash.h).

#ifndef STRPACK_PACK_PACK_H_
#define STRPACK_PACK_PACK_H_

#include <cstddef>
#include <string>

#include "io/output.h"
#include "io/target.h"
#include "pack/input.h"
#include "pack/layout.h"
#include "pack/options.h"

namespace strpack::pack {

// One run of strpack, owned by the main routine: the settings, what the
// passes hand on, and the data file being written, which a failed
// allocation must still be able to drop.
struct PackRun {
  PackOptions options;
  Input input;
  Layout layout;
  Tally tally;
  // The data file's name as PrepareInput resolved it, which OpenResolvedOutput
  // then opens: the name is looked up once a run.
  ResolvedName data_target;
  Output output;
  // Where the summary goes, or -1 for none: the caller that asks for one sets
  // the standard output, which PrepareInput turns to the standard error where
  // the data file is the standard output's file (SummaryDescriptor). It is
  // written once the data file is complete and before it takes its name: a
  // run whose summary cannot be written fails and replaces nothing.
  int summary_fd = -1;
};

// The steps of PackFile, for a caller that looks at the input between the
// passes or reads it in blocks of another size. PrepareInput resolves the data
// file's name, refuses a closed standard stream as either name, opens the
// input, to be read in blocks of at most `block_size` bytes (the programs read
// kReadSize; a small file is read in blocks of kSmallReadSize, see
// ReadSizeFor), refuses a data file name that leads to it, and reads an input
// that cannot be read twice into a copy (KeepPipedInput). `reading` says
// whether an input that one block holds is read once (kOnceWhenHeld) or, as
// every other, twice, each block of the second read checked (kTwoPasses, the
// default). CountInput counts it and refuses one that cannot be converted;
// MakeDataFile then writes the data file and the summary, or nothing;
// CloseInput closes the input and leaves the resolved name, whichever step
// ended the run.
bool PrepareInput(PackRun* run, size_t block_size, std::string* err);
bool PrepareInput(PackRun* run, size_t block_size, InputReading reading, std::string* err);
bool CountInput(PackRun* run, std::string* err);
bool MakeDataFile(PackRun* run, std::string* err);
void CloseInput(PackRun* run);

// Converts options.input_name into options.data_name. On failure nothing is
// left in place of the data file and *err holds the message.
bool PackFile(PackRun* run, std::string* err);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_PACK_H_
