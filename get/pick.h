// Strings chosen at random from the data files of a run: each string that
// can be chosen (not empty, within the length bounds) as likely as any
// other, and never one that cannot while another can. Table entries tell
// each string's length: a pick reads no string it does not print.

#ifndef STRPACK_GET_PICK_H_
#define STRPACK_GET_PICK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "get/choose.h"
#include "get/files.h"
#include "get/options.h"
#include "get/outcome.h"

namespace strpack::get {

// The strings of a file that a pick draws from, [begin, end).
struct Range {
  uint32_t begin = 0;
  uint32_t end = 0;
};

// Those of the file `name` whose header is `header`: section
// options.section (the section starts below the count), or the whole file.
// Fails, naming the file, when that section does not exist.
bool RandomRange(const std::string& name, const Header& header, const GetOptions& options,
                 Range* range, std::string* err);

// A string chosen: string `index` of the run's file `file`.
struct Pick {
  size_t file;
  uint32_t index;
};

// Whether a pick may choose a string of `length` bytes.
inline bool Choosable(const GetOptions& options, uint64_t length) {
  return length > 0 && WithinBounds(options.bounds, length);
}

// After this many strings drawn that cannot be chosen, a pick counts those
// that can in each file's table, rather than drawing on.
constexpr uint32_t kDrawsBeforeCounting = 64;

// options.random_count distinct strings, in the order chosen, from the
// ranges of all `files` (opened by OpenEach) together. Fails when the
// ranges hold fewer strings than asked for; ends with kNothing, and the
// message, when none of them can be chosen.
Outcome ChooseStrings(const GetOptions& options, const Numbers& numbers, DataFiles* files,
                      std::vector<Pick>* picks, std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_PICK_H_
