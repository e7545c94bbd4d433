// strget's reads of data files, all in this one place: opening a file named
// on the command line, its string lengths from its table entries alone, a
// string read whole, and the bodies read a block at a time. Only these
// routines call the reading library, whose core (lib/reader.h) reads and
// checks every table entry and string, so that its rule for them is
// applied here as in every reader.

#ifndef STRPACK_GET_READING_H_
#define STRPACK_GET_READING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/datafile.h"
#include "lib/raw_text.h"

namespace strpack::get {

// Opens data file `name` and reads its header. A name that leads to a
// standard stream closed at the start names the /dev/null put there, no
// data file of the user's, and is refused. From here to CloseData, running
// out of memory is reported for `name` (get/memory.h), which must live as
// long.
bool OpenData(const std::string& name, DataFile* file, std::string* err);

// Closes it; calling it again does nothing.
void CloseData(DataFile* file);

// The lengths, in bytes without the NUL, of strings [begin, end) of `file`
// into lengths[0 .. end - begin), from their table entries and the next one
// (the last string's from the file's end), from the whole table read once
// and each entry checked as a string read checks it. The last string of a
// file whose size is not known is read to learn its length.
bool ReadLengths(const DataFile& file, uint32_t begin, uint32_t end, std::vector<uint32_t>* lengths,
                 std::string* err);

// The same for string `index` alone, from its two entries, with no
// allocation: what a random pick reads of a string it draws.
bool StringLength(const DataFile& file, uint32_t index, uint64_t* length, std::string* err);

// Reads string `index` whole into *text, which is not filled before the
// read. A string that memory cannot hold fails, named for the file.
bool ReadWhole(const DataFile& file, uint32_t index, RawText* text, std::string* err);

// Each string of a file in turn, NUL-ended where it lies: `visit` returns
// false, with *err set, to stop the walk.
using VisitString = bool (*)(void* state, uint32_t index, std::string_view text, std::string* err);

// Strings [first, first + count) of a file, in order in memory: string
// first + k is text[begins[k] .. ends[k]), and text[ends[k]] is its NUL.
struct StringRun {
  uint32_t first;
  uint32_t count;
  const char* text;
  const uint32_t* begins;
  const uint32_t* ends;
};

// A run of strings in turn: `visit` returns false, with *err set, to stop.
using VisitRun = bool (*)(void* state, const StringRun& run, std::string* err);

// Hands every string of `file` to `visit`, in order, in runs that a block
// of kScanBlock bytes holds (a string longer than one, alone): what it
// holds is a block, the table and the longest string, whatever the
// file's size.
constexpr size_t kScanBlock = 256 * 1024;
bool VisitRuns(const DataFile& file, VisitRun visit, void* state, std::string* err);

// The same a string at a time.
bool VisitStrings(const DataFile& file, VisitString visit, void* state, std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_READING_H_
