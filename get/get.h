// strget: prints strings of data files, or what their headers say, reading
// only the headers and the table entries and strings it needs (through
// get/reading.h).

#ifndef STRPACK_GET_GET_H_
#define STRPACK_GET_GET_H_

#include <cstdint>
#include <string>
#include <vector>

#include "get/choose.h"
#include "get/options.h"
#include "get/outcome.h"
#include "get/pick.h"
#include "get/print.h"
#include "lib/datafile.h"

namespace strpack::get {

// Fails, naming the file, when a number is not below its count.
bool CheckNumbers(const DataFile& file, const std::vector<uint32_t>& numbers, std::string* err);

// The -i lines: "name: value" for each field of the header.
std::string HeaderLines(const Header& header);

// Prints what `options` asks of its data files on *printer, drawing with a
// generator seeded once from `random` where it chooses. Every file is opened
// and its header checked first, one at a time, and each string is read
// whole before any of it is printed: a request that fails there prints
// nothing of its own.
Outcome PrintAsked(const GetOptions& options, RandomBytes random, Printer* printer,
                   std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_GET_H_
