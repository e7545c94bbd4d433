#include "get/match.h"

#include <regex.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "get/literals.h"
#include "get/reading.h"

namespace strpack::get {

namespace {

// A literal to look for: its text, and the place in it of the byte to
// look for first, the rarest in the first kRareSample bytes searched.
constexpr size_t kRareSample = 64 * 1024;
struct Literal {
  std::string text;
  size_t rare = 0;
};

// What the walk over the strings needs, and what it has printed.
struct MatchState {
  const GetOptions* options;
  const regex_t* re;
  const std::string* name;
  Printer* printer;
  StringForm form;
  // Where every match holds one of `literals` (lower case with
  // --ignore-case), only the strings that hold one are matched.
  bool look_for_literals = false;
  bool literals_exact = false;  // a string that holds one matches
  std::vector<Literal> literals = {};
  bool rare_bytes_chosen = false;
  std::vector<char> folded = {};  // a run's text in lower case, with --ignore-case
  uint64_t printed = 0;
  bool last_ended = true;  // the string printed last ends with a line end
};

// Matches string `index`, `text`, NUL-ended where it lies, and prints it
// where it matches; where `holds_literal` tells that it does, with no
// regexec.
bool MatchString(MatchState* m, uint32_t index, std::string_view text, bool holds_literal,
                 std::string* err) {
  if (text.empty() || !WithinBounds(m->options->bounds, text.size())) return true;
  if (!holds_literal && regexec(m->re, text.data(), 0, nullptr, 0) != 0) return true;
  if (m->printed > 0 && !m->form.nul_end) {
    if (!Print(m->printer, m->last_ended ? "%%\n" : "\n%%\n", err)) return false;
  }
  m->printed++;
  m->last_ended = text.back() == '\n' || m->form.show_source;
  return PrintStored(m->printer, m->form, *m->name, index, text, err);
}

std::string_view StringOf(const StringRun& run, uint32_t k) {
  return std::string_view(run.text + run.begins[k], run.ends[k] - run.begins[k]);
}

// Sets each literal's byte to look for first to the one that is the rarest
// in `sample`, a first piece of the text searched.
void ChooseRareBytes(std::string_view sample, std::vector<Literal>* literals) {
  size_t counts[256] = {};
  for (const char c : sample) counts[static_cast<unsigned char>(c)]++;
  for (Literal& literal : *literals) {
    const std::string& text = literal.text;
    for (size_t i = 1; i < text.size(); i++) {
      if (counts[static_cast<unsigned char>(text[i])] <
          counts[static_cast<unsigned char>(text[literal.rare])]) {
        literal.rare = i;
      }
    }
  }
}

// The next place at or after `from` in hay[0 .. size) where `literal` lies,
// or `size`: memchr finds its rarest byte, then the rest is compared.
size_t Find(const char* hay, size_t size, size_t from, const Literal& literal) {
  const size_t n = literal.text.size(), rare = literal.rare;
  const char* const text = literal.text.data();
  if (size < n || from > size - n) return size;
  // Candidates begin in [from, size - n].
  const char* p = hay + from + rare;
  const char* const last = hay + size - n + rare;
  while (p <= last) {
    p = static_cast<const char*>(memchr(p, text[rare], static_cast<size_t>(last - p) + 1));
    if (p == nullptr) return size;
    const char* const start = p - rare;
    size_t i = 0;
    while (i < n && start[i] == text[i]) i++;
    if (i == n) return static_cast<size_t>(start - hay);
    p++;
  }
  return size;
}

// The strings of a run that hold one of the literals, found across the
// whole run at once, each then matched.
bool MatchHolders(MatchState* m, const StringRun& run, std::string* err) {
  const uint32_t from = run.begins[0];
  const size_t size = run.ends[run.count - 1] - from;
  const char* hay = run.text + from;
  if (m->options->ignore_case) {
    m->folded.resize(size);
    for (size_t i = 0; i < size; i++) {
      const char c = hay[i];
      m->folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    hay = m->folded.data();
  }
  if (!m->rare_bytes_chosen) {
    ChooseRareBytes(std::string_view(hay, std::min<size_t>(size, kRareSample)), &m->literals);
    m->rare_bytes_chosen = true;
  }
  std::vector<size_t> next(m->literals.size());
  for (size_t i = 0; i < next.size(); i++) next[i] = Find(hay, size, 0, m->literals[i]);
  uint32_t k = 0;
  for (;;) {
    const size_t hit = *std::min_element(next.begin(), next.end());
    if (hit >= size) return true;
    // A literal holds no NUL: it lies within one string.
    while (run.ends[k] - from < hit) k++;
    if (!MatchString(m, run.first + k, StringOf(run, k), m->literals_exact, err)) return false;
    const size_t after = run.ends[k] - from + 1;
    k++;
    for (size_t i = 0; i < next.size(); i++) {
      if (next[i] < after) next[i] = Find(hay, size, after, m->literals[i]);
    }
  }
}

bool VisitMatchRun(void* state, const StringRun& run, std::string* err) {
  MatchState* const m = static_cast<MatchState*>(state);
  if (m->look_for_literals) return MatchHolders(m, run, err);
  for (uint32_t k = 0; k < run.count; k++) {
    if (!MatchString(m, run.first + k, StringOf(run, k), false, err)) return false;
  }
  return true;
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
  std::vector<std::string> literals;
  m.look_for_literals = RequiredLiterals(options.pattern, &literals, &m.literals_exact);
  for (std::string& literal : literals) {
    if (options.ignore_case) {
      for (char& c : literal) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    m.literals.push_back({literal});
  }
  bool ok = true;
  for (size_t f = 0; ok && f < files->names.size(); f++) {
    m.name = &files->names[f];
    ok = OpenNth(files, f, err) && VisitRuns(files->file, VisitMatchRun, &m, err);
  }
  regfree(&re);
  if (!ok) return Outcome::kFailed;
  return m.printed > 0 ? Outcome::kPrinted : Outcome::kNothing;
}

}  // namespace strpack::get
