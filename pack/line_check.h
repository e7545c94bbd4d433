// The change check of strpack's writing pass: each block it reads must hold
// the delimiter lines that the counting pass found where it found them, and
// no others, and no NUL. Then the text copied between them is what was
// counted.

#ifndef STRPACK_PACK_LINE_CHECK_H_
#define STRPACK_PACK_LINE_CHECK_H_

#include <cstdint>

#include "pack/input.h"
#include "pack/layout.h"

namespace strpack::pack {

// next_begin once the last delimiter line has been met.
constexpr uint64_t kNoMoreLines = UINT64_MAX;

// Where the check stands against the delimiter lines that the counting pass
// found: each line start that reads as a delimiter line must be the next one
// found, of the same kind where that decides a section, with its line end
// where it was.
struct LineCheck {
  const Tally* tally;
  char delimiter;
  LayoutCursor cursor;   // past the string after the next delimiter line
  uint64_t index = 0;    // of the string before the next delimiter line
  uint64_t next_begin = kNoMoreLines;  // where the next delimiter line starts
  uint64_t next_end = 0;    // and where it ends
  int sections_seen = 0;
  uint64_t line_end = 0;    // of a delimiter line whose end is still to be read
  uint64_t scanned_to = 0;  // line starts before this offset are checked
};

// A check from the input's start, against what the counting pass found.
// `layout` and `tally` must outlive it.
LineCheck StartLineCheck(const Layout& layout, const Tally& tally, char delimiter);

// Checks the window, just read after the previous one (kCarry bytes of it
// before w.data), against the delimiter lines of the counting pass, and that
// it holds no NUL. Line starts in its last kLookahead bytes are checked with
// the next block, once the bytes after them are at hand. At the end of the
// input (w.n == 0) also checks that no delimiter line is still to come.
bool CheckBlock(LineCheck* check, const InputWindow& w);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_LINE_CHECK_H_
