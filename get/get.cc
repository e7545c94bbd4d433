#include "get/get.h"

#include <cerrno>
#include <new>

#include "common/messages.h"
#include "common/sys.h"
#include "io/program.h"
#include "lib/raw_text.h"

namespace strpack::get {

namespace {

std::string Count(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Opens every file the command line names, in order, up to the first that
// fails. A name that leads to a standard stream closed at the start names
// the /dev/null put there, no data file of the user's.
bool OpenAll(const GetOptions& options, std::vector<DataFile>* files, std::string* err) {
  files->resize(options.data_names.size());
  for (size_t i = 0; i < files->size(); i++) {
    const std::string& name = options.data_names[i];
    if (!RefuseClosedStandardStream(name, err) || !OpenDataFile(name, &(*files)[i], err)) {
      return false;
    }
  }
  return true;
}

void CloseAll(std::vector<DataFile>* files) {
  for (DataFile& file : *files) CloseDataFile(&file);
}

// Reads string `index` of `file` into *text; a string that memory cannot
// hold is a failure of the run like any other, named for the file.
bool ReadOrReport(const DataFile& file, uint32_t index, RawText* text, std::string* err) {
  try {
    return ReadRawString(file, index, text, err);
  } catch (const std::bad_alloc&) {
    *err = ErrorMessage(file.name, ENOMEM);
    return false;
  }
}

// Prints string `index` of `file`, NUL-ended with -0 (the NUL read after it).
// *text is the memory it is read into, not filled before the read.
bool PrintString(const DataFile& file, uint32_t index, const GetOptions& options, Printer* printer,
                 RawText* text, std::string* err) {
  if (!ReadOrReport(file, index, text, err)) return false;
  return Print(printer, std::string_view(text->data, text->size + (options.nul_end ? 1 : 0)), err);
}

bool PrintNumbers(const DataFile& file, const GetOptions& options, Printer* printer,
                  std::string* err) {
  if (!CheckNumbers(file, options.numbers, err)) return false;
  RawText text;
  bool ok = true;
  for (size_t i = 0; ok && i < options.numbers.size(); i++) {
    ok = PrintString(file, options.numbers[i], options, printer, &text, err);
  }
  FreeRawText(&text);
  return ok;
}

bool PrintRandom(const std::vector<DataFile>& files, const GetOptions& options, RandomBytes random,
                 Printer* printer, std::string* err) {
  SplitMix mix;
  std::vector<Pick> picks;
  if (!SeedSplitMix(random, &mix, err) ||
      !ChooseStrings(files, options, Numbers{NextSplitMix, &mix}, &picks, err)) {
    return false;
  }
  RawText text;
  bool ok = true;
  for (size_t i = 0; ok && i < picks.size(); i++) {
    ok = PrintString(files[picks[i].file], picks[i].index, options, printer, &text, err);
  }
  FreeRawText(&text);
  return ok;
}

// The header of each file; with several, each after a "file: NAME" line.
bool PrintHeaders(const std::vector<DataFile>& files, Printer* printer, std::string* err) {
  for (const DataFile& file : files) {
    const std::string lines = HeaderLines(file.header);
    if (files.size() > 1 && !Print(printer, "file: " + file.name + "\n", err)) return false;
    if (!Print(printer, lines, err)) return false;
  }
  return true;
}

}  // namespace

bool CheckNumbers(const DataFile& file, const std::vector<uint32_t>& numbers, std::string* err) {
  for (const uint32_t n : numbers) {
    if (n >= file.header.count) {
      *err = NoString(file.name, n, file.header.count);
      return false;
    }
  }
  return true;
}

bool RandomRange(const DataFile& file, const GetOptions& options, uint32_t* begin, uint32_t* end,
                 std::string* err) {
  *begin = 0;
  *end = file.header.count;
  if (!options.has_section) return true;
  const SectionStarts all = FindSectionStarts(file.header);
  // Only a start below the count begins a section of strings.
  int starts = 0;
  while (starts < all.count && all.start[starts] < file.header.count) starts++;
  const uint64_t sections = static_cast<uint64_t>(starts) + 1;
  if (options.section >= sections) {
    *err = file.name + ": no section " + std::to_string(options.section) + " (the file has " +
           Count(sections, "section") + ")";
    return false;
  }
  const uint32_t s = options.section;
  if (s > 0) *begin = all.start[s - 1];
  if (s < static_cast<uint32_t>(starts)) *end = all.start[s];
  return true;
}

bool ChooseStrings(const std::vector<DataFile>& files, const GetOptions& options,
                   const Numbers& numbers, std::vector<Pick>* picks, std::string* err) {
  // Each file's range, [first, second).
  std::vector<std::pair<uint32_t, uint32_t>> ranges(files.size());
  uint64_t total = 0;
  for (size_t f = 0; f < files.size(); f++) {
    if (!RandomRange(files[f], options, &ranges[f].first, &ranges[f].second, err)) return false;
    total += ranges[f].second - ranges[f].first;
  }
  if (options.random_count > total || total > UINT32_MAX) {
    const std::string where = files.size() == 1 ? files[0].name + ": " : "";
    const std::string what = files.size() > 1 ? "the files have "
                             : options.has_section
                                 ? "section " + std::to_string(options.section) + " has "
                                 : "the file has ";
    *err = where + Count(options.random_count, "string") + " asked for, " + what +
           std::to_string(total);
    return false;
  }
  picks->clear();
  picks->reserve(options.random_count);
  for (uint32_t n : ChooseDistinct(static_cast<uint32_t>(total), options.random_count, numbers)) {
    size_t f = 0;
    while (n >= ranges[f].second - ranges[f].first) {
      n -= ranges[f].second - ranges[f].first;
      f++;
    }
    picks->push_back({f, ranges[f].first + n});
  }
  return true;
}

std::string HeaderLines(const Header& header) {
  std::string lines = "count: " + std::to_string(header.count) + "\n";
  lines += "longest: " + std::to_string(header.longest) + "\n";
  lines += "shortest: " + std::to_string(header.shortest) + "\n";
  for (int slot = 0; slot < kSectionSlots; slot++) {
    lines +=
        "section" + std::to_string(slot + 1) + ": " + std::to_string(header.sections[slot]) + "\n";
  }
  return lines;
}

bool PrintAsked(const GetOptions& options, RandomBytes random, Printer* printer, std::string* err) {
  std::vector<DataFile> files;
  bool ok = OpenAll(options, &files, err);
  if (ok) {
    switch (options.mode) {
      case GetMode::kNumbers:
        ok = PrintNumbers(files[0], options, printer, err);
        break;
      case GetMode::kRandom:
        ok = PrintRandom(files, options, random, printer, err);
        break;
      case GetMode::kInfo:
        ok = PrintHeaders(files, printer, err);
        break;
    }
  }
  CloseAll(&files);
  // What was printed before a failure goes out; the failure is reported.
  std::string flush_err;
  if (!FlushPrinter(printer, &flush_err) && ok) {
    *err = flush_err;
    ok = false;
  }
  return ok;
}

}  // namespace strpack::get
