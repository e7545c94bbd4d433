#include "get/match.h"

#include <regex.h>

#include "get/reading.h"

namespace strpack::get {

namespace {

// What the walk over the strings needs, and what it has printed.
struct MatchState {
  const GetOptions* options;
  const regex_t* re;
  const std::string* name;
  Printer* printer;
  StringForm form;
  uint64_t printed = 0;
  bool last_ended = true;  // the string printed last ends with a line end
};

bool VisitMatch(void* state, uint32_t index, std::string_view text, std::string* err) {
  MatchState& m = *static_cast<MatchState*>(state);
  if (text.empty() || !WithinBounds(m.options->bounds, text.size())) return true;
  // The text lies NUL-ended where the walk read it.
  if (regexec(m.re, text.data(), 0, nullptr, 0) != 0) return true;
  if (m.printed > 0 && !m.form.nul_end) {
    if (!Print(m.printer, m.last_ended ? "%%\n" : "\n%%\n", err)) return false;
  }
  m.printed++;
  m.last_ended = text.back() == '\n' || m.form.show_source;
  return PrintStored(m.printer, m.form, *m.name, index, text, err);
}

}  // namespace

Outcome PrintMatches(const GetOptions& options, DataFiles* files, Printer* printer,
                     std::string* err) {
  regex_t re;
  // The command line's check compiled it with the same flags.
  if (regcomp(&re, options.pattern.c_str(), PatternFlags(options)) != 0) {
    *err = "Bad regular expression '" + options.pattern + "'";
    return Outcome::kFailed;
  }
  MatchState m{&options, &re, nullptr, printer, {options.show_source, options.nul_end}};
  bool ok = true;
  for (size_t f = 0; ok && f < files->names.size(); f++) {
    m.name = &files->names[f];
    ok = OpenNth(files, f, err) && VisitStrings(files->file, VisitMatch, &m, err);
  }
  regfree(&re);
  if (!ok) return Outcome::kFailed;
  return m.printed > 0 ? Outcome::kPrinted : Outcome::kNothing;
}

}  // namespace strpack::get
