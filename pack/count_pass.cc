#include "pack/count_pass.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/messages.h"
#include "pack/search.h"

namespace strpack::pack {

namespace {

// The bytes read at a time to count the lines before a NUL.
constexpr size_t kLineCountBuffer = 128 * 1024;

// The line number of the byte at `offset`, for messages.
uint64_t LineOfOffset(int fd, uint64_t offset) {
  std::vector<char> buf(kLineCountBuffer);
  uint64_t line = 1, pos = 0;
  while (pos < offset) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buf.size(), offset - pos));
    const ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(pos));
    if (n <= 0) break;
    line += static_cast<uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
    pos += static_cast<uint64_t>(n);
  }
  return line;
}

// Where the counting pass stands, and what it fills in: the tally and the
// layout's end are its own until the pass ends, so that a block's scan keeps
// them in registers, which a store to the layout's bytes could otherwise
// change for all the compiler knows.
struct Scanner {
  char delimiter;
  uint8_t* layout_end;  // where the layout's next number goes
  uint32_t* starts;     // the layout's
  Tally tally;
  uint64_t text_begin = 0;    // input offset of the string being read
  uint64_t previous_end = 0;  // and of the end of the previous one's text
  uint64_t crlf = 0;          // CR LF pairs in the string being read
  bool has_cr = false;        // and whether it holds any CR
  bool in_delimiter_line = false;
  uint64_t nul_at = 0;  // input offset of a NUL found, which ends the pass
};

// What the counting pass searches for: the delimiting character at a line
// start (but a newline makes no delimiter lines), CR and NUL.
Needles ScanNeedles(char delimiter) {
  return MakeNeedles(delimiter == '\n' ? '\r' : delimiter, '\r', '\0');
}

// Ends the current string, at a delimiter line starting at input offset
// `at` (`section` telling which kind), or at the end of the input.
// Past kMaxStrings only the count goes on: such an input is refused.
inline void EndString(Scanner* scan, bool section, uint64_t at) {
  Tally* const tally = &scan->tally;
  const uint64_t index = tally->strings++;
  if (index < kMaxStrings) {
    const uint64_t text = at - scan->text_begin;
    uint8_t* end = EncodeVarint(scan->layout_end, scan->text_begin - scan->previous_end);
    end = EncodeVarint(end, text << 1 | (scan->has_cr ? 1 : 0));
    if (scan->has_cr) end = EncodeVarint(end, scan->crlf);
    scan->layout_end = end;
    const uint64_t length = text - scan->crlf;
    // Past 4 GiB the input is refused (WithinLimits).
    scan->starts[index] = static_cast<uint32_t>(tally->body_bytes);
    if (length > tally->longest) tally->longest = length;
    if (length < tally->shortest) tally->shortest = length;
    tally->body_bytes += length + 1;
    if (section && tally->sections_filled < kSectionSlots) [[unlikely]] {
      tally->sections[tally->sections_filled++] = static_cast<int32_t>(index + 1);
    }
  }
  scan->previous_end = at;
  scan->crlf = 0;
  scan->has_cr = false;
}

// The delimiter line being skipped ends at input offset `end`.
void EndDelimiterLine(Scanner* scan, uint64_t end) {
  scan->in_delimiter_line = false;
  scan->text_begin = end;
}

// Whether view.data[begin, end) holds no NUL; else notes where the first is.
bool NoNul(Scanner* scan, const InputWindow& view, size_t begin, size_t end) {
  const void* nul = memchr(view.data + begin, '\0', end - begin);
  if (nul == nullptr) return true;
  scan->nul_at = view.pos + static_cast<uint64_t>(static_cast<const char*>(nul) - view.data);
  return false;
}

// Skips the rest of a delimiter line from view.data[from], which holds no
// string but may hold no NUL either, looking no further than `limit`.
// Returns the offset in view.data after its line end, `limit` when the line
// goes on past it, or SIZE_MAX at a NUL.
size_t SkipDelimiterLine(Scanner* scan, const InputWindow& view, size_t limit, size_t from) {
  // Most often the line end comes right after the two characters.
  const size_t nl = from < limit && view.data[from] == '\n'
                        ? from
                        : FindByte(view.data, from, limit, '\n');
  if (nl > from && !NoNul(scan, view, from, nl)) return SIZE_MAX;
  if (nl == limit) {
    scan->in_delimiter_line = true;
    return limit;
  }
  EndDelimiterLine(scan, view.pos + nl + 1);
  return nl + 1;
}

// Scans view.data[0, limit), going on from the previous block, whose last
// byte is view.data[-1]; view.data[limit, view.n) is only looked at. False
// at a NUL, whose offset is then in scan->nul_at.
bool ScanLocally(Scanner* scan, const InputWindow& view, size_t limit) {
  size_t i = 0;  // bytes before this lie in delimiter lines passed over
  if (scan->in_delimiter_line) {
    scan->in_delimiter_line = false;
    i = SkipDelimiterLine(scan, view, limit, 0);
    if (i == SIZE_MAX) return false;
    if (scan->in_delimiter_line) return true;
  }
  const char delimiter = scan->delimiter;
  NeedleScan needles =
      StartNeedleScan(view.data + i, view.data + limit, ScanNeedles(delimiter));
  // A separator line of its two characters and a newline, the most common
  // delimiter line, is told at once, where the delimiting character is found
  // only at line starts (not CR or NUL, which are found anywhere) and makes
  // it no other line: with CR "\r\r\n" is a line of one CR, and with '-'
  // "--" is a section marker line.
  const bool plain_separators = delimiter != '\r' && delimiter != '\0' && delimiter != '-';
  for (const char* p; (p = NextNeedle(&needles)) != needles.end;) {
    const size_t k = static_cast<size_t>(p - view.data);
    if (k < i) continue;
    if (plain_separators && *p == delimiter && k + 2 < limit && p[1] == delimiter &&
        p[2] == '\n') {
      EndString(scan, false, view.pos + k);
      EndDelimiterLine(scan, view.pos + k + 3);
      i = k + 3;
      continue;
    }
    // With CR as the delimiting character every CR is found, not only those
    // at line starts.
    if (*p == delimiter && p[-1] == '\n' && IsDelimiterLine(p, view.n - k, delimiter)) {
      EndString(scan, p[1] == '-', view.pos + k);
      // Most delimiter lines end right after their two characters.
      if (k + 2 < limit && p[2] == '\n') {
        EndDelimiterLine(scan, view.pos + k + 3);
        i = k + 3;
        continue;
      }
      i = SkipDelimiterLine(scan, view, limit, std::min(k + 2, limit));
      if (i == SIZE_MAX) return false;
      if (scan->in_delimiter_line) return true;
    } else if (*p == '\r') {
      scan->has_cr = true;
      if (k + 1 < view.n && p[1] == '\n') scan->crlf++;
    } else if (*p == '\0') {
      scan->nul_at = view.pos + k;
      return false;
    }
  }
  return true;
}

// ScanLocally on a copy of the scanner that no other pointer reaches.
bool ScanBlock(Scanner* scan, const InputWindow& view, size_t limit) {
  Scanner local = *scan;
  const bool ok = ScanLocally(&local, view, limit);
  *scan = local;
  return ok;
}

std::string NulMessage(const Input& input, uint64_t at) {
  return input.name + ": line " + std::to_string(LineOfOffset(input.fd, at)) +
         ": holds a NUL byte, which a data file cannot store";
}

// Finds the strings, their lengths and the delimiter lines, and refuses an
// input holding a NUL byte. Where the first block holds the whole input, and
// the file's size is what it said, the input is marked held.
bool CountText(Input* input, Layout* layout, Tally* tally, std::string* err) {
  if (!StartPass(input, err)) return false;
  char* const block = input->block.data;
  Scanner scan{input->delimiter, layout->bytes.get() + layout->used, layout->starts.get(),
               *tally};
  // Every input has a string, whose length replaces this.
  scan.tally.shortest = UINT64_MAX;
  bool whole = false;
  ssize_t n = ReadFirstBlock(input, &whole, err);
  // A block that ends the input is scanned to its end; the bytes are left
  // where they are. Otherwise the bytes left unscanned at the end of one
  // block are carried to just before the next, so that reads stay
  // block-aligned.
  size_t carry = 0;
  uint64_t pos = 0;  // input offset of block[0]
  for (;;) {
    if (n < 0) return false;
    const size_t have = carry + static_cast<size_t>(n);
    const bool last = n == 0 || whole;
    const size_t limit = last ? have : (have > kLookahead ? have - kLookahead : 0);
    const InputWindow view = {block - carry, have, pos - carry, input->block.size + carry};
    if (!ScanBlock(&scan, view, limit)) {
      *err = NulMessage(*input, scan.nul_at);
      return false;
    }
    pos += static_cast<uint64_t>(n);
    if (last) break;
    // The unscanned bytes go before the next block, and the byte before
    // them, which tells whether the first of them starts a line.
    carry = have - limit;
    memmove(block - carry - 1, view.data + limit - 1, carry + 1);
    n = ReadInputBlock(input, err);
  }
  if (scan.in_delimiter_line) EndDelimiterLine(&scan, pos);
  EndString(&scan, false, pos);
  *tally = scan.tally;
  layout->used = static_cast<size_t>(scan.layout_end - layout->bytes.get());
  tally->input_size = pos;
  // A file that grew or shrank while it was read, or that has no size, is
  // read again and checked.
  input->held = whole && input->reading == InputReading::kOnceWhenHeld &&
                S_ISREG(input->stat.st_mode) && static_cast<uint64_t>(input->stat.st_size) == pos;
  return true;
}

// Refuses an input that makes no data file: too many strings, or too large.
bool WithinLimits(const Input& input, const Tally& tally, std::string* err) {
  const uint64_t size = DataFileSize(tally);
  if (tally.strings > kMaxStrings) {
    *err = input.name + ": " + TooManyStrings(tally.strings);
    return false;
  }
  if (size > kMaxDataFileSize) {
    *err = input.name + ": the data file would take " + std::to_string(size) +
           " bytes, more than the 4 GiB (" + std::to_string(kMaxDataFileSize) +
           " bytes) its offsets can address";
    return false;
  }
  return true;
}

}  // namespace

bool CountPass(Input* input, Layout* layout, Tally* tally, std::string* err) {
  return CountText(input, layout, tally, err) && WithinLimits(*input, *tally, err);
}

}  // namespace strpack::pack
