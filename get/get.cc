#include "get/get.h"

namespace strpack::get {

namespace {

std::string Count(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::vector<uint32_t> SectionStarts(const Header& header) {
  std::vector<uint32_t> starts;
  int64_t previous = 0;
  for (int slot = 0; slot < kSectionSlots; slot++) {
    const int64_t start = header.sections[slot];
    if (start <= previous || start >= header.count) break;
    starts.push_back(static_cast<uint32_t>(start));
    previous = start;
  }
  return starts;
}

bool RandomRange(const DataFile& file, const GetOptions& options, uint32_t* begin,
                 uint32_t* end, std::string* err) {
  const uint32_t count = static_cast<uint32_t>(file.offsets.size());
  *begin = 0;
  *end = count;
  std::string where = "the file has ";
  if (options.has_section) {
    const std::vector<uint32_t> starts = SectionStarts(file.header);
    const uint64_t sections = starts.size() + 1;
    if (options.section >= sections) {
      *err = file.name + ": no section " + std::to_string(options.section) + " (the file has " +
             Count(sections, "section") + ")";
      return false;
    }
    const uint32_t s = options.section;
    if (s > 0) *begin = starts[s - 1];
    if (s < starts.size()) *end = starts[s];
    where = "section " + std::to_string(s) + " has ";
  }
  if (options.random_count > *end - *begin) {
    *err = file.name + ": " + Count(options.random_count, "string") + " asked for, " + where +
           std::to_string(*end - *begin);
    return false;
  }
  return true;
}

bool StringsAsked(const DataFile& file, const GetOptions& options, RandomBytes random,
                  std::vector<uint32_t>* numbers, std::string* err) {
  if (options.mode == GetMode::kRandom) {
    uint32_t begin, end;
    return RandomRange(file, options, &begin, &end, err) &&
           ChooseDistinct(begin, end, options.random_count, random, numbers, err);
  }
  const size_t count = file.offsets.size();
  for (const uint32_t n : options.numbers) {
    if (n >= count) {
      *err = file.name + ": no string " + std::to_string(n) + " (the file has " +
             std::to_string(count) + ")";
      return false;
    }
  }
  *numbers = options.numbers;
  return true;
}

std::string HeaderLines(const Header& header) {
  std::string lines = "count: " + std::to_string(header.count) + "\n";
  lines += "longest: " + std::to_string(header.longest) + "\n";
  lines += "shortest: " + std::to_string(header.shortest) + "\n";
  for (int slot = 0; slot < kSectionSlots; slot++) {
    lines += "section" + std::to_string(slot + 1) + ": " +
             std::to_string(header.sections[slot]) + "\n";
  }
  return lines;
}

bool PrintAsked(const GetOptions& options, RandomBytes random, Printer* printer,
                std::string* err) {
  DataFile file;
  if (!OpenDataFile(options.data_name, &file, err)) return false;
  bool ok = true;
  if (options.mode == GetMode::kInfo) {
    ok = Print(printer, HeaderLines(file.header), err);
  } else {
    std::vector<uint32_t> numbers;
    ok = StringsAsked(file, options, random, &numbers, err);
    std::string text;
    for (size_t i = 0; ok && i < numbers.size(); i++) {
      ok = ReadString(file, numbers[i], &text, err);
      if (ok && options.nul_end) text += '\0';
      ok = ok && Print(printer, text, err);
    }
  }
  CloseDataFile(&file);
  // What was printed before a failure goes out; the failure is reported.
  std::string flush_err;
  if (!FlushPrinter(printer, &flush_err) && ok) {
    *err = flush_err;
    ok = false;
  }
  return ok;
}

}  // namespace strpack::get
