#include "get/pick.h"

#include <algorithm>

#include "get/reading.h"

namespace strpack::get {

namespace {

std::string Count(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The file and index of the n-th string of all the ranges together.
Pick PickAt(const std::vector<Range>& ranges, uint32_t n) {
  size_t f = 0;
  while (n >= ranges[f].end - ranges[f].begin) {
    n -= ranges[f].end - ranges[f].begin;
    f++;
  }
  return {f, ranges[f].begin + n};
}

// What the bounds let a pick choose: "at most 80 bytes long and not empty".
std::string BoundsText(const LengthBounds& bounds) {
  const std::string max = std::to_string(bounds.max), min = std::to_string(bounds.min);
  if (bounds.max == UINT64_MAX) return "at least " + Count(bounds.min, "byte") + " long";
  if (bounds.min <= 1) return "at most " + Count(bounds.max, "byte") + " long and not empty";
  return min + " to " + max + " bytes long";
}

// The request's file, where it names one, and section.
std::string Where(const DataFiles& files) {
  return files.names.size() == 1 ? files.names[0] + ": " : "";
}
std::string OfSection(const GetOptions& options) {
  return options.has_section ? " of section " + std::to_string(options.section) : "";
}

// Fewer strings can be chosen than were asked for: `choosable` of them.
Outcome TooFewChoosable(const GetOptions& options, const DataFiles& files, uint64_t choosable,
                        std::string* err) {
  if (choosable == 0) {
    *err = Where(files) + "no string" + OfSection(options) + " to choose: " +
           (options.has_bounds ? "none is " + BoundsText(options.bounds) : "every one is empty");
    return Outcome::kNothing;
  }
  *err = Where(files) + Count(options.random_count, "string") + " asked for, " +
         std::to_string(choosable) + OfSection(options) + (choosable == 1 ? " is " : " are ") +
         (options.has_bounds ? BoundsText(options.bounds) : "not empty");
  return Outcome::kFailed;
}

// The lengths of the strings of file f's range, in *lengths.
bool RangeLengths(DataFiles* files, size_t f, const Range& range, std::vector<uint32_t>* lengths,
                  std::string* err) {
  return OpenNth(files, f, err) && ReadLengths(files->file, range.begin, range.end, lengths, err);
}

// The pick when many strings cannot be chosen: the choosable strings of
// each range counted from its table, a choice among them all, then each
// chosen one found in its file's table again, a file at a time.
Outcome ChooseCounted(const GetOptions& options, const Numbers& numbers,
                      const std::vector<Range>& ranges, DataFiles* files, std::vector<Pick>* picks,
                      std::string* err) {
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> choosable(ranges.size(), 0);
  uint64_t total = 0;
  for (size_t f = 0; f < ranges.size(); f++) {
    if (ranges[f].begin == ranges[f].end) continue;
    if (!RangeLengths(files, f, ranges[f], &lengths, err)) return Outcome::kFailed;
    for (const uint32_t length : lengths) choosable[f] += Choosable(options, length) ? 1 : 0;
    total += choosable[f];
  }
  if (total < options.random_count) return TooFewChoosable(options, *files, total, err);
  // Each choice as (file, rank among the file's choosable strings, order).
  struct Want {
    size_t file;
    uint32_t rank;
    size_t order;
  };
  std::vector<Want> wants;
  const std::vector<uint32_t> chosen =
      ChooseDistinct(static_cast<uint32_t>(total), options.random_count, numbers);
  for (size_t order = 0; order < chosen.size(); order++) {
    uint32_t n = chosen[order];
    size_t f = 0;
    while (n >= choosable[f]) n -= choosable[f++];
    wants.push_back({f, n, order});
  }
  std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) {
    return a.file != b.file ? a.file < b.file : a.rank < b.rank;
  });
  picks->assign(chosen.size(), Pick{0, 0});
  size_t w = 0;
  while (w < wants.size()) {
    const size_t f = wants[w].file;
    if (!RangeLengths(files, f, ranges[f], &lengths, err)) return Outcome::kFailed;
    uint32_t rank = 0;
    for (uint32_t k = 0; k < lengths.size() && w < wants.size() && wants[w].file == f; k++) {
      if (!Choosable(options, lengths[k])) continue;
      while (w < wants.size() && wants[w].file == f && wants[w].rank == rank) {
        (*picks)[wants[w].order] = {f, ranges[f].begin + k};
        w++;
      }
      rank++;
    }
  }
  return Outcome::kPrinted;
}

}  // namespace

bool RandomRange(const std::string& name, const Header& header, const GetOptions& options,
                 Range* range, std::string* err) {
  range->begin = 0;
  range->end = header.count;
  if (!options.has_section) return true;
  const SectionStarts all = FindSectionStarts(header);
  // Only a start below the count begins a section of strings.
  int starts = 0;
  while (starts < all.count && all.start[starts] < header.count) starts++;
  const uint64_t sections = static_cast<uint64_t>(starts) + 1;
  if (options.section >= sections) {
    *err = name + ": no section " + std::to_string(options.section) + " (the file has " +
           Count(sections, "section") + ")";
    return false;
  }
  const uint32_t s = options.section;
  if (s > 0) range->begin = all.start[s - 1];
  if (s < static_cast<uint32_t>(starts)) range->end = all.start[s];
  return true;
}

Outcome ChooseStrings(const GetOptions& options, const Numbers& numbers, DataFiles* files,
                      std::vector<Pick>* picks, std::string* err) {
  std::vector<Range> ranges(files->names.size());
  uint64_t total = 0;
  for (size_t f = 0; f < ranges.size(); f++) {
    if (!RandomRange(files->names[f], files->headers[f], options, &ranges[f], err)) {
      return Outcome::kFailed;
    }
    total += ranges[f].end - ranges[f].begin;
  }
  if (options.random_count > total || total > UINT32_MAX) {
    const std::string what = files->names.size() > 1 ? "the files have "
                             : options.has_section
                                 ? "section " + std::to_string(options.section) + " has "
                                 : "the file has ";
    *err = Where(*files) + Count(options.random_count, "string") + " asked for, " + what +
           std::to_string(total);
    return Outcome::kFailed;
  }
  // Strings drawn in the order of a shuffle of them all, those that cannot
  // be chosen passed over: the first K that can are each set of K, in each
  // order, as likely as any other. Each costs its two table entries.
  picks->clear();
  Shuffle shuffle;
  shuffle.n = static_cast<uint32_t>(total);
  uint32_t passed_over = 0;
  uint64_t length = 0;
  while (picks->size() < options.random_count && shuffle.steps < shuffle.n) {
    if (passed_over == kDrawsBeforeCounting) {
      return ChooseCounted(options, numbers, ranges, files, picks, err);
    }
    const Pick pick = PickAt(ranges, NextInShuffle(&shuffle, numbers));
    if (!OpenNth(files, pick.file, err) || !StringLength(files->file, pick.index, &length, err)) {
      return Outcome::kFailed;
    }
    if (Choosable(options, length)) {
      picks->push_back(pick);
    } else {
      passed_over++;
    }
  }
  if (picks->size() < options.random_count) {
    return TooFewChoosable(options, *files, picks->size(), err);
  }
  return Outcome::kPrinted;
}

}  // namespace strpack::get
