// strget: prints strings of data files, or what their headers say, reading
// only the headers and the table entries and strings it prints (through the
// reading library, lib/datafile.h).

#ifndef STRPACK_GET_GET_H_
#define STRPACK_GET_GET_H_

#include <cstdint>
#include <string>
#include <vector>

#include "get/choose.h"
#include "get/options.h"
#include "get/print.h"
#include "lib/datafile.h"

namespace strpack::get {

// Fails, naming the file, when a number is not below its count.
bool CheckNumbers(const DataFile& file, const std::vector<uint32_t>& numbers, std::string* err);

// The strings of `file` that -r chooses from: section options.section (the
// section starts below the count), or the whole file. Fails, naming the
// file, when that section does not exist.
bool RandomRange(const DataFile& file, const GetOptions& options, uint32_t* begin, uint32_t* end,
                 std::string* err);

// A string chosen: string `index` of the run's file `file`.
struct Pick {
  size_t file;
  uint32_t index;
};

// options.random_count distinct strings drawn from the ranges of all
// `files` together, each string as likely as any other (so a file in
// proportion to the strings its range holds). Fails when they hold fewer.
bool ChooseStrings(const std::vector<DataFile>& files, const GetOptions& options,
                   const Numbers& numbers, std::vector<Pick>* picks, std::string* err);

// The -i lines: "name: value" for each field of the header.
std::string HeaderLines(const Header& header);

// Prints what `options` asks of its data files on *printer, drawing with a
// generator seeded once from `random` where it chooses. Every file is opened
// and checked first, and each string is read whole before any of it is
// printed: a request that fails prints nothing of its own.
bool PrintAsked(const GetOptions& options, RandomBytes random, Printer* printer, std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_GET_H_
