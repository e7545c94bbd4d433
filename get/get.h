// strget: prints strings of a data file, or what its header says, reading
// only the header, the offset table and the strings it prints (through the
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

// The first string of each section the header records: the leading section
// slots each above the one before and below the count (those before which
// strunpack writes a section marker line). Section 0, the strings before the
// first of them, is not among them.
std::vector<uint32_t> SectionStarts(const Header& header);

// The strings that -r chooses from: section options.section, or the whole
// file. Fails, naming the file, when that section does not exist or holds
// fewer than options.random_count strings.
bool RandomRange(const DataFile& file, const GetOptions& options, uint32_t* begin,
                 uint32_t* end, std::string* err);

// The numbers of the strings a run prints, in order: those given, each
// checked against the count, or those drawn with `random`.
bool StringsAsked(const DataFile& file, const GetOptions& options, RandomBytes random,
                  std::vector<uint32_t>* numbers, std::string* err);

// The -i lines: "name: value" for each field of the header.
std::string HeaderLines(const Header& header);

// Prints what `options` asks of its data file on *printer. Each string is
// read whole before any of it is printed; a request that fails prints
// nothing of its own.
bool PrintAsked(const GetOptions& options, RandomBytes random, Printer* printer,
                std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_GET_H_
