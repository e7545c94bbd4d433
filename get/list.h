// strget --list: one line for each string of the run's data files, that a
// person scans for the string to ask for by number.

#ifndef STRPACK_GET_LIST_H_
#define STRPACK_GET_LIST_H_

#include <string>
#include <string_view>

#include "get/files.h"
#include "get/options.h"
#include "get/print.h"

namespace strpack::get {

// The entry of string `index`, `text`: "N: " and its first line, then
// " [+K lines]" where K more lines follow, and a line end; with several
// files, "NAME:N: " begins it. An empty string is "N:" alone.
std::string ListEntry(const std::string* name, uint32_t index, std::string_view text);

// Prints the entry of every string of `files` (opened by OpenEach) within
// options.bounds, in file order.
bool PrintList(const GetOptions& options, DataFiles* files, Printer* printer, std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_LIST_H_
