// strget --match: the strings of the run's data files that match an
// extended regular expression, printed as a text file of them (a "%%" line
// between each two) that strpack packs again.

#ifndef STRPACK_GET_MATCH_H_
#define STRPACK_GET_MATCH_H_

#include <string>

#include "get/files.h"
#include "get/options.h"
#include "get/outcome.h"
#include "get/print.h"

namespace strpack::get {

// Prints every string of `files` (opened by OpenEach), in file order, that
// is not empty, lies within options.bounds and matches options.pattern; each
// string after the first follows a "%%" line, with a line end added before
// it where the string before lacks one (with -0, each string ends with a
// NUL instead). Ends with kNothing, printing nothing, when none matches.
Outcome PrintMatches(const GetOptions& options, DataFiles* files, Printer* printer,
                     std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_MATCH_H_
