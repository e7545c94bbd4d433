#include "get/literals.h"

namespace strpack::get {

namespace {

bool IsQuantifier(char c) { return c == '*' || c == '?' || c == '{' || c == '+'; }

// The characters that a backslash makes literal.
bool IsSpecial(char c) {
  switch (c) {
    case '.':
    case '[':
    case ']':
    case '(':
    case ')':
    case '*':
    case '+':
    case '?':
    case '{':
    case '}':
    case '|':
    case '^':
    case '$':
    case '\\':
      return true;
    default:
      return false;
  }
}

// The end of the bracket expression that begins at p[0] == '[', or nullptr
// where it does not end.
const char* BracketEnd(const char* p) {
  p++;
  if (*p == '^') p++;
  if (*p == ']') p++;
  while (*p != '\0' && *p != ']') {
    // A class, an equivalence class or a collating symbol: "[:alpha:]".
    if (*p == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
      const char kind = p[1];
      p += 2;
      while (*p != '\0' && !(*p == kind && p[1] == ']')) p++;
      if (*p == '\0') return nullptr;
      p += 2;
      continue;
    }
    p++;
  }
  return *p == ']' ? p : nullptr;
}

// The longest run of the branch [p, end) that every match of it holds, or
// "" where there is none, and whether the branch is that run alone. False
// where the branch is beyond this reading.
bool BranchLiteral(const char* p, const char* end, std::string* best, bool* whole) {
  std::string run;
  best->clear();
  int runs = 0;
  const auto end_run = [&run, &runs, best] {
    if (run.size() > best->size()) *best = run;
    if (!run.empty()) runs++;
    run.clear();
  };
  bool plain = true;  // nothing but characters that stand for themselves
  while (p < end) {
    char c = *p;
    if (c == '(' || c == ')' || c == '\n') return false;
    if (c == '[') {
      const char* const close = BracketEnd(p);
      if (close == nullptr) return false;
      end_run();
      plain = false;
      p = close + 1;
      continue;
    }
    if (c == '\\') {
      if (!IsSpecial(p[1])) {
        plain = false;
        // \< \> \b \w \1 ... match no text of their own, or other text.
        end_run();
        p += p[1] != '\0' ? 2 : 1;
        continue;
      }
      c = p[1];
      p++;
    } else if (c == '.' || c == '^' || c == '$' || IsQuantifier(c)) {
      end_run();
      plain = false;
      if (c == '{') {
        while (p < end && *p != '}') p++;
      }
      p++;
      continue;
    }
    p++;
    // A character that a quantifier follows may be missing, or repeated.
    if (p < end && IsQuantifier(*p)) {
      if (*p == '+') run += c;
      end_run();
      plain = false;
      continue;
    }
    run += c;
  }
  end_run();
  *whole = plain && runs == 1;
  return true;
}

}  // namespace

bool RequiredLiterals(const std::string& pattern, std::vector<std::string>* literals, bool* exact) {
  literals->clear();
  *exact = true;
  const char* p = pattern.c_str();
  const char* const end = p + pattern.size();
  // The branches are split at each '|' outside a bracket expression and
  // not after a backslash.
  const char* branch = p;
  while (true) {
    const char* q = branch;
    while (q < end && *q != '|') {
      if (*q == '\\' && q + 1 < end) {
        q += 2;
      } else if (*q == '[') {
        const char* const close = BracketEnd(q);
        if (close == nullptr) {
          literals->clear();
          *exact = false;
          return false;
        }
        q = close + 1;
      } else {
        q++;
      }
    }
    if (q > end) q = end;
    std::string literal;
    bool whole = false;
    if (!BranchLiteral(branch, q, &literal, &whole) || literal.empty()) {
      literals->clear();
      *exact = false;
      return false;
    }
    *exact = *exact && whole;
    literals->push_back(literal);
    if (q >= end) return true;
    branch = q + 1;
  }
}

}  // namespace strpack::get
