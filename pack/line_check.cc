#include "pack/line_check.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pack/search.h"

namespace strpack::pack {

namespace {

// Moves the check on to the delimiter line after string check->index.
void NextDelimiterLine(LineCheck* check) {
  if (check->index + 1 >= check->tally->strings) {
    check->next_begin = kNoMoreLines;
    return;
  }
  check->next_begin = check->cursor.end;
  check->next_end = NextText(&check->cursor).begin;
}

// Checks what the window holds of the rest of the delimiter line ending at
// check->line_end, from offset `from` on: no line end before the last byte,
// which is the line end unless the input ends there.
bool CheckLineRest(LineCheck* check, const InputWindow& w, uint64_t from) {
  const uint64_t end = check->line_end;
  const uint64_t last = end - 1;
  const uint64_t stop = std::min(last, w.pos + w.n);
  if (from < stop && memchr(w.data + (from - w.pos), '\n', stop - from) != nullptr) {
    return false;
  }
  if (last >= w.pos + w.n) return true;  // the rest is in later blocks
  check->line_end = 0;
  return end == check->tally->input_size || w.data[last - w.pos] == '\n';
}

// Whether the counting pass found a section marker line before string
// `index`, among those that the header records and the check has not met.
inline bool SectionStartsAt(const LineCheck& check, uint64_t index) {
  return check.sections_seen < check.tally->sections_filled &&
         check.tally->sections[check.sections_seen] == static_cast<int32_t>(index);
}

// Checks the delimiter line that starts at input offset q.
bool CheckDelimiterLine(LineCheck* check, const InputWindow& w, uint64_t q) {
  if (q != check->next_begin) return false;
  if (check->sections_seen < kSectionSlots) {
    // The line may start in the bytes carried before the block.
    const bool section = w.data[static_cast<ptrdiff_t>(q - w.pos) + 1] == '-';
    if (section != SectionStartsAt(*check, check->index + 1)) return false;
    if (section) check->sections_seen++;
  }
  check->line_end = check->next_end;
  check->index++;
  NextDelimiterLine(check);
  return CheckLineRest(check, w, q + 2);
}

}  // namespace

LineCheck StartLineCheck(const Layout& layout, const Tally& tally, char delimiter) {
  LineCheck check{&tally, delimiter, LayoutCursor{layout.bytes.get()}};
  NextText(&check.cursor);
  NextDelimiterLine(&check);
  return check;
}

bool CheckBlock(LineCheck* check, const InputWindow& w) {
  if (check->line_end != 0 && !CheckLineRest(check, w, w.pos)) return false;
  const char delimiter = check->delimiter;
  const uint64_t end = w.pos + w.n;
  const uint64_t limit = w.n == 0 ? end : (end > kLookahead ? end - kLookahead : 0);
  // One search finds the NULs and the delimiting characters at line starts;
  // a newline as delimiting character makes no delimiter lines. The search
  // starts in the bytes carried before the block, whose line starts are
  // still unchecked.
  const Needles needles = MakeNeedles(delimiter == '\n' ? '\0' : delimiter, '\0', '\0');
  const char* const stop = w.data + w.n;
  NeedleScan scan = StartNeedleScan(
      w.data - static_cast<ptrdiff_t>(w.pos - check->scanned_to), stop, needles);
  for (;;) {
    const char* const p = NextNeedle(&scan);
    if (p == stop) break;
    if (*p == '\0') return false;
    const uint64_t q = end - static_cast<uint64_t>(stop - p);
    if (q >= limit) continue;
    // Most delimiter lines are a separator of two characters and a newline,
    // found where expected: that is all there is to check of them (their
    // second character starts no line).
    if (q == check->next_begin && check->next_end == q + 3 && q + 3 <= end &&
        p[1] == delimiter && p[2] == '\n' && delimiter != '\r' &&
        !SectionStartsAt(*check, check->index + 1)) {
      check->index++;
      NextDelimiterLine(check);
      continue;
    }
    if (IsDelimiterLine(p, end - q, delimiter) && !CheckDelimiterLine(check, w, q)) {
      return false;
    }
  }
  check->scanned_to = std::max(check->scanned_to, limit);
  return w.n != 0 || (check->next_begin == kNoMoreLines && check->line_end == 0);
}

}  // namespace strpack::pack
