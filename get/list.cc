/*
 * Prints one summary line per string across the data files. PrintList opens the files in turn and
 * has VisitStrings call VisitEntry for each string, with a ListState passed through the untyped
 * pointer; VisitEntry filters by length and prints what ListEntry builds.
 */
#include "get/list.h"

#include <algorithm>

#include "get/reading.h"

namespace strpack::get {

namespace {

struct ListState {
  const GetOptions* options;
  const std::string* name;  // nullptr with one file
  Printer* printer;
};

bool VisitEntry(void* state, uint32_t index, std::string_view text, std::string* err) {
  ListState& l = *static_cast<ListState*>(state);
  // A string outside the bounds is passed over without failing; those after it keep their own
  // numbers.
  if (!WithinBounds(l.options->bounds, text.size())) return true;
  return Print(l.printer, ListEntry(l.name, index, text), err);
}

}  // namespace

std::string ListEntry(const std::string* name, uint32_t index, std::string_view text) {
  std::string entry = name != nullptr ? *name + ":" : "";
  entry += std::to_string(index) + ":";
  const size_t end = text.find('\n');
  const std::string_view first = text.substr(0, end);
  if (!first.empty()) entry.append(" ").append(first);
  // The lines after the first, the last one counted whether or not it ends.
  if (end != std::string_view::npos && end + 1 < text.size()) {
    const std::string_view rest = text.substr(end + 1);
    // For "a\nb\nc" the rest is "b\nc": one line end plus an unfinished line makes 2. For "a\n"
    // the test above fails, so back() never meets an empty rest.
    const size_t more = static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n')) +
                        (rest.back() == '\n' ? 0 : 1);
    entry += " [+" + std::to_string(more) + (more == 1 ? " line]" : " lines]");
  }
  return entry + "\n";
}

bool PrintList(const GetOptions& options, DataFiles* files, Printer* printer, std::string* err) {
  ListState l{&options, nullptr, printer};
  for (size_t f = 0; f < files->names.size(); f++) {
    l.name = files->names.size() > 1 ? &files->names[f] : nullptr;
    if (!OpenNth(files, f, err) || !VisitStrings(files->file, VisitEntry, &l, err)) return false;
  }
  return true;
}

}  // namespace strpack::get
