#include "pack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/varint.h"
#include "pack/search.h"

namespace strpack::pack {

namespace {

// Whether a line start begins a delimiter line is decided from it and at
// most this many bytes after it (the second character, and with CR as the
// delimiting character the LF after that), so that many stay unscanned at
// the end of a block until the next block is read.
constexpr size_t kLookahead = 2;

// Room before an input block: the counting pass carries its unscanned bytes
// there with the byte before them, and the writing pass the last bytes of
// the previous block, since a decision looks kLookahead bytes ahead and one
// byte back. A search that starts in the carried bytes reads the byte before
// them too.
constexpr size_t kCarry = kLookahead + 1;

// Makes the input's first byte start a line, as the search sees it: the byte
// before it reads as a newline. Each pass begins with this.
void StartFirstLine(Input* input) { input->block[-1] = '\n'; }

bool BadDelimiter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u == 0 || u >= 0x7F || c == '-';
}

std::string ChangedMessage(const Input& input) {
  return input.name + ": changed while it was being read; data file not written";
}

// The line number of the byte at `offset`, for messages.
uint64_t LineOfOffset(int fd, uint64_t offset) {
  std::vector<char> buf(kBlockSize);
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

// The position of the first `c` in buf[begin, end), or `end`.
size_t Find(const char* buf, size_t begin, size_t end, char c) {
  const void* hit = memchr(buf + begin, c, end - begin);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - buf) : end;
}

// Reads the next block of the input into input->block. Returns the byte
// count, 0 at the end, or -1 with the error report in *err.
ssize_t ReadInputBlock(Input* input, std::string* err) {
  const ssize_t n = ReadBlock(input->fd, input->block, input->block_size);
  if (n < 0) *err = ErrorReport(input->name);
  return n;
}

bool Rewind(Input* input, std::string* err) {
  if (lseek(input->fd, 0, SEEK_SET) == 0) return true;
  // A pipe is the usual cause, and the system's text alone does not say
  // what to do about it.
  const bool pipe = errno == ESPIPE;
  *err = ErrorReport(input->name);
  if (pipe) *err += " (strpack reads its input twice; give it a file)";
  return false;
}

// ---------------------------------------------------------------------------
// The layout: written by the counting pass, read by the writing pass.

// The most numbers the layout holds for one string, and so its size.
constexpr size_t kMaxLengthsPerString = 3;
constexpr size_t kLayoutCapacity = kMaxStrings * kMaxLengthsPerString * kMaxVarintBytes;

// REQUIRES: fewer than kMaxLengthsPerString numbers of this string so far.
inline void AppendLength(Layout* layout, uint64_t value) {
  uint8_t* const start = layout->bytes.get();
  layout->used = static_cast<size_t>(EncodeVarint(start + layout->used, value) - start);
}

// Where the text of one string lies in the input: [begin, end).
struct TextSpan {
  uint64_t begin;
  uint64_t end;
  bool has_cr;    // whether the text holds a CR
  uint64_t crlf;  // CR LF pairs in it, each one byte in the data file
};

// The length of a string in the data file.
inline uint64_t StringLength(const TextSpan& span) {
  return span.end - span.begin - span.crlf;
}

// Walks the layout from the first string on.
struct LayoutCursor {
  const uint8_t* next;
  uint64_t end = 0;  // of the previous string's text
};

// Where the next string's text lies; moves the cursor past it.
inline TextSpan NextText(LayoutCursor* cursor) {
  uint64_t gap, text, crlf = 0;
  const uint8_t* p = DecodeVarint(cursor->next, &gap);
  p = DecodeVarint(p, &text);
  const bool has_cr = (text & 1) != 0;
  if (has_cr) p = DecodeVarint(p, &crlf);
  cursor->next = p;
  const uint64_t begin = cursor->end + gap;
  cursor->end = begin + (text >> 1);
  return {begin, cursor->end, has_cr, crlf};
}

// ---------------------------------------------------------------------------
// The counting pass.

// Where the counting pass stands, and what it fills in.
struct Scanner {
  char delimiter;
  Layout* layout;
  Tally* tally;
  uint64_t text_begin = 0;    // input offset of the string being read
  uint64_t previous_end = 0;  // and of the end of the previous one's text
  uint64_t crlf = 0;          // CR LF pairs in the string being read
  bool has_cr = false;        // and whether it holds any CR
  bool in_delimiter_line = false;
  uint64_t nul_at = 0;  // input offset of a NUL found, which ends the pass
};

// The bytes at hand in one step of the counting pass: buf[0, limit) is
// scanned now, buf[limit, size) only looked at; buf[0] is at input offset
// `pos`, and buf[-1] is the byte before it (a newline before the input's
// first byte).
struct ScanView {
  const char* buf;
  size_t limit;
  size_t size;
  uint64_t pos;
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
  Tally* const tally = scan->tally;
  const uint64_t index = tally->strings++;
  if (index < kMaxStrings) {
    const uint64_t text = at - scan->text_begin;
    AppendLength(scan->layout, scan->text_begin - scan->previous_end);
    AppendLength(scan->layout, text << 1 | (scan->has_cr ? 1 : 0));
    if (scan->has_cr) AppendLength(scan->layout, scan->crlf);
    const uint64_t length = text - scan->crlf;
    if (index == 0 || length > tally->longest) tally->longest = length;
    if (index == 0 || length < tally->shortest) tally->shortest = length;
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

// Whether view.buf[begin, end) holds no NUL; else notes where the first is.
bool NoNul(Scanner* scan, const ScanView& view, size_t begin, size_t end) {
  const void* nul = memchr(view.buf + begin, '\0', end - begin);
  if (nul == nullptr) return true;
  scan->nul_at = view.pos + static_cast<uint64_t>(static_cast<const char*>(nul) - view.buf);
  return false;
}

// Skips the rest of a delimiter line from view.buf[from], which holds no
// string but may hold no NUL either. Returns the offset in view.buf after
// its line end, view.limit when the line goes on past it, or SIZE_MAX at a
// NUL.
size_t SkipDelimiterLine(Scanner* scan, const ScanView& view, size_t from) {
  // Most often the line end comes right after the two characters.
  const size_t nl = from < view.limit && view.buf[from] == '\n'
                        ? from
                        : Find(view.buf, from, view.limit, '\n');
  if (nl > from && !NoNul(scan, view, from, nl)) return SIZE_MAX;
  if (nl == view.limit) {
    scan->in_delimiter_line = true;
    return view.limit;
  }
  EndDelimiterLine(scan, view.pos + nl + 1);
  return nl + 1;
}

// Scans view.buf[0, view.limit), going on from the previous block, whose
// last byte is view.buf[-1]. False at a NUL, whose offset is then in
// scan->nul_at.
bool ScanBlock(Scanner* scan, const ScanView& view) {
  size_t i = 0;  // bytes before this lie in delimiter lines passed over
  if (scan->in_delimiter_line) {
    scan->in_delimiter_line = false;
    i = SkipDelimiterLine(scan, view, 0);
    if (i == SIZE_MAX) return false;
    if (scan->in_delimiter_line) return true;
  }
  const char delimiter = scan->delimiter;
  NeedleScan needles =
      StartNeedleScan(view.buf + i, view.buf + view.limit, ScanNeedles(delimiter));
  for (const char* p; (p = NextNeedle(&needles)) != needles.end;) {
    const size_t k = static_cast<size_t>(p - view.buf);
    if (k < i) continue;
    // With CR as the delimiting character every CR is found, not only those
    // at line starts.
    if (*p == delimiter && p[-1] == '\n' && IsDelimiterLine(p, view.size - k, delimiter)) {
      EndString(scan, p[1] == '-', view.pos + k);
      // Most delimiter lines end right after their two characters.
      if (k + 2 < view.limit && p[2] == '\n') {
        EndDelimiterLine(scan, view.pos + k + 3);
        i = k + 3;
        continue;
      }
      i = SkipDelimiterLine(scan, view, std::min(k + 2, view.limit));
      if (i == SIZE_MAX) return false;
      if (scan->in_delimiter_line) return true;
    } else if (*p == '\r') {
      scan->has_cr = true;
      if (k + 1 < view.size && p[1] == '\n') scan->crlf++;
    } else if (*p == '\0') {
      scan->nul_at = view.pos + k;
      return false;
    }
  }
  return true;
}

std::string NulMessage(const Input& input, uint64_t at) {
  return input.name + ": line " + std::to_string(LineOfOffset(input.fd, at)) +
         ": holds a NUL byte, which a data file cannot store";
}

// The counting pass: finds the strings, their lengths and the delimiter
// lines, and refuses an input holding a NUL byte.
bool CountPass(Input* input, Layout* layout, Tally* tally, std::string* err) {
  if (!Rewind(input, err)) return false;
  StartFirstLine(input);
  Scanner scan{input->delimiter, layout, tally};
  // Bytes left unscanned at the end of one block are carried to just before
  // the next, so that reads stay block-aligned.
  size_t carry = 0;
  uint64_t pos = 0;  // input offset of input->block[0]
  for (;;) {
    const ssize_t n = ReadInputBlock(input, err);
    if (n < 0) return false;
    const size_t have = carry + static_cast<size_t>(n);
    const size_t limit = n == 0 ? have : (have > kLookahead ? have - kLookahead : 0);
    const ScanView view = {input->block - carry, limit, have, pos - carry};
    if (!ScanBlock(&scan, view)) {
      *err = NulMessage(*input, scan.nul_at);
      return false;
    }
    if (n == 0) break;
    // The unscanned bytes go before the next block, and the byte before
    // them, which tells whether the first of them starts a line.
    carry = have - limit;
    memmove(input->block - carry - 1, view.buf + limit - 1, carry + 1);
    pos += static_cast<uint64_t>(n);
  }
  if (scan.in_delimiter_line) EndDelimiterLine(&scan, pos);
  EndString(&scan, false, pos);
  tally->input_size = pos;
  return true;
}

// The size of the data file that the tally describes.
uint64_t DataFileSize(const Tally& tally) {
  return BodiesOffset(tally.strings) + tally.body_bytes;
}

// Refuses an input that makes no data file: too many strings, or too large.
bool WithinLimits(const Input& input, const Tally& tally, std::string* err) {
  const uint64_t size = DataFileSize(tally);
  if (tally.strings > kMaxStrings) {
    *err = input.name + ": " + std::to_string(tally.strings) +
           " strings, more than the limit of " + std::to_string(kMaxStrings);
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

// ---------------------------------------------------------------------------
// The writing pass.

// Whether two looks at a file saw it unchanged.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The block of input at hand: data[0, n) at input offset `pos`, in a buffer
// of `size` bytes (n == 0 at the end of the input), with kCarry bytes of the
// previous block before it.
struct Window {
  const char* data;
  size_t size;
  uint64_t pos = 0;
  size_t n = 0;
};

// What the writing pass knows of the delimiter lines that the counting pass
// found, to check that the input still holds them, and no others: each line
// start that reads as a delimiter line must be the next one found, of the
// same kind where that decides a section, with its line end where it was.
// Then the text copied between them holds no delimiter line either.
constexpr uint64_t kNoLine = UINT64_MAX;

struct LineCheck {
  const Tally* tally;
  char delimiter;
  LayoutCursor cursor;   // past the string after the next delimiter line
  uint64_t index = 0;    // of the string before the next delimiter line
  uint64_t next_begin = kNoLine;  // where the next delimiter line starts
  uint64_t next_end = 0;          // and where it ends
  int sections_seen = 0;
  uint64_t line_end = 0;    // of a delimiter line whose end is still to be read
  uint64_t scanned_to = 0;  // line starts before this offset are checked
};

// Moves the check on to the delimiter line after string check->index.
void NextDelimiterLine(LineCheck* check) {
  if (check->index + 1 >= check->tally->strings) {
    check->next_begin = kNoLine;
    return;
  }
  check->next_begin = check->cursor.end;
  check->next_end = NextText(&check->cursor).begin;
}

LineCheck StartLineCheck(const Layout& layout, const Tally& tally, char delimiter) {
  LineCheck check{&tally, delimiter, LayoutCursor{layout.bytes.get()}};
  NextText(&check.cursor);
  NextDelimiterLine(&check);
  return check;
}

// Checks what the window holds of the rest of the delimiter line ending at
// check->line_end, from offset `from` on: no line end before the last byte,
// which is the line end unless the input ends there.
bool CheckLineRest(LineCheck* check, const Window& w, uint64_t from) {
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
bool CheckDelimiterLine(LineCheck* check, const Window& w, uint64_t q) {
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

// Checks the window, just read, against the delimiter lines of the counting
// pass, and that it holds no NUL. Line starts in its last kLookahead bytes
// are checked with the next block, once the bytes after them are at hand.
bool CheckBlock(LineCheck* check, const Window& w) {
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
  return w.n != 0 || (check->next_begin == kNoLine && check->line_end == 0);
}

// The input as the writing pass reads it: block by block, each checked. The
// output may hold pieces of the block, written in place.
struct CopyReader {
  Input* input;
  Window window;
  LineCheck check;
  Output* out;
};

// Reads the block after the window into it and checks it. At the end of the
// input the window is empty.
bool ReadCheckedBlock(CopyReader* reader, std::string* err) {
  Window* const w = &reader->window;
  char* const block = reader->input->block;
  if (!FlushPieces(reader->out, err)) return false;
  memmove(block - kCarry, block + w->n - kCarry, kCarry);
  w->pos += w->n;
  const ssize_t got = ReadInputBlock(reader->input, err);
  if (got < 0) return false;
  w->n = static_cast<size_t>(got);
  if (!CheckBlock(&reader->check, *w)) {
    *err = ChangedMessage(*reader->input);
    return false;
  }
  return true;
}

// Texts of at most this many bytes are copied in one fixed-size move.
constexpr size_t kShortCopy = 16;

// Copies strings from string `index` on, with their NULs, while they lie
// whole in the window, hold no CR, are too short to be written in place and
// fit the output's buffer: what most strings do. Returns the index of the
// first string not copied, the cursor standing before it.
uint64_t CopyWholeStrings(const Window& w, uint64_t count, uint64_t index,
                          LayoutCursor* cursor, Output* out) {
  char* const start = OutputSpace(out);
  char* dst = start;
  char* const dst_end = start + OutputRoom(*out);
  const char* const window_end = w.data + w.size;
  for (; index < count; index++) {
    LayoutCursor next = *cursor;
    const TextSpan span = NextText(&next);
    const uint64_t text = span.end - span.begin;
    if (span.has_cr || span.end > w.pos + w.n || text >= kInPlaceMin ||
        text >= static_cast<uint64_t>(dst_end - dst)) {
      break;
    }
    const char* const src = w.data + (span.begin - w.pos);
    // A short text goes as 16 bytes at once, cheaper than a call that copies
    // just its length, when the 16 bytes lie within the window's buffer and
    // the output's room: the next string or the room's end overwrites what
    // follows the text.
    if (text <= kShortCopy && src + kShortCopy <= window_end && dst + kShortCopy <= dst_end) {
      memcpy(dst, src, kShortCopy);
    } else {
      memcpy(dst, src, text);
    }
    dst[text] = '\0';
    dst += text + 1;
    *cursor = next;
  }
  AdvanceOutput(out, static_cast<size_t>(dst - start));
  return index;
}

// A string's text being copied piece by piece, each CR LF pair becoming an
// LF where the text holds a CR.
struct TextCopy {
  Output* out;
  bool has_cr;
  bool pending_cr = false;  // a CR ended the previous piece
  uint64_t length = 0;      // bytes written
};

// Long pieces are written from the input block itself, the others copied.
bool WriteTextBytes(TextCopy* copy, const char* data, size_t size, std::string* err) {
  copy->length += size;
  return size >= kInPlaceMin ? WriteOutputInPlace(copy->out, data, size, err)
                             : WriteOutput(copy->out, data, size, err);
}

// Copies the window's data[begin, end), text of the string. A CR at the end
// of the window waits for the next byte.
bool WriteText(const Window& w, size_t begin, size_t end, TextCopy* copy, std::string* err) {
  if (copy->pending_cr) {
    copy->pending_cr = false;
    if (w.data[begin] != '\n' && !WriteTextBytes(copy, "\r", 1, err)) return false;
  }
  while (begin < end) {
    const size_t stop = copy->has_cr ? Find(w.data, begin, end, '\r') : end;
    if (!WriteTextBytes(copy, w.data + begin, stop - begin, err)) return false;
    if (stop == end) break;
    if (stop + 1 == w.n) {
      copy->pending_cr = true;
    } else if (w.data[stop + 1] != '\n' && !WriteTextBytes(copy, "\r", 1, err)) {
      return false;
    }
    begin = stop + 1;
  }
  return true;
}

// Ends the text: a CR still waiting ended the input, and stays.
bool FinishText(TextCopy* copy, std::string* err) {
  if (!copy->pending_cr) return true;
  copy->pending_cr = false;
  return WriteTextBytes(copy, "\r", 1, err);
}

// Copies one string that CopyWholeStrings left, reading blocks as it goes,
// and its NUL; checks that it has the length the counting pass found.
bool CopyString(CopyReader* reader, const TextSpan& span, Output* out, std::string* err) {
  const Window& w = reader->window;
  TextCopy copy{out, span.has_cr};
  uint64_t from = span.begin;
  while (from < span.end) {
    while (from >= w.pos + w.n) {
      if (!ReadCheckedBlock(reader, err)) return false;
      if (w.n == 0) {
        *err = ChangedMessage(*reader->input);
        return false;
      }
    }
    const size_t begin = static_cast<size_t>(from - w.pos);
    const size_t end = static_cast<size_t>(std::min<uint64_t>(span.end - w.pos, w.n));
    if (!WriteText(w, begin, end, &copy, err)) return false;
    from = w.pos + end;
  }
  if (!FinishText(&copy, err)) return false;
  if (StringLength(span) != copy.length) {
    *err = ChangedMessage(*reader->input);
    return false;
  }
  return WriteOutput(out, "", 1, err);
}

// Reads the rest of the input, the last delimiter line if any, where the
// check of the delimiter lines ends, and checks the file's size and times.
bool FinishReading(CopyReader* reader, std::string* err) {
  do {
    if (!ReadCheckedBlock(reader, err)) return false;
  } while (reader->window.n != 0);
  const Input& input = *reader->input;
  struct stat st;
  if (reader->window.pos != reader->check.tally->input_size || fstat(input.fd, &st) != 0 ||
      !SameVersion(st, input.stat)) {
    *err = ChangedMessage(input);
    return false;
  }
  return true;
}

// The writing pass: copies the text between the delimiter lines that the
// counting pass found, with a NUL after each string, and checks that the
// input still reads the same.
bool CopyPass(Input* input, const Layout& layout, const Tally& tally, Output* out,
              std::string* err) {
  if (!Rewind(input, err)) return false;
  StartFirstLine(input);
  CopyReader reader{input, Window{input->block, input->block_size},
                    StartLineCheck(layout, tally, input->delimiter), out};
  LayoutCursor cursor{layout.bytes.get()};
  uint64_t index = 0;
  while (index < tally.strings) {
    index = CopyWholeStrings(reader.window, tally.strings, index, &cursor, out);
    if (index == tally.strings) break;
    if (!CopyString(&reader, NextText(&cursor), out, err)) return false;
    index++;
  }
  return FinishReading(&reader, err);
}

// Writes the header and the offset table, both worked out from the tally and
// the layout.
bool WriteIndex(const Layout& layout, const Tally& tally, Output* out, std::string* err) {
  Header header;
  header.count = static_cast<uint16_t>(tally.strings);
  header.longest = static_cast<uint16_t>(std::min<uint64_t>(tally.longest, kMaxStoredLength));
  header.shortest = static_cast<uint16_t>(std::min<uint64_t>(tally.shortest, kMaxStoredLength));
  std::copy(tally.sections, tally.sections + kSectionSlots, header.sections);
  char encoded[kHeaderSize];
  EncodeHeader(header, encoded);
  if (!WriteOutput(out, encoded, sizeof encoded, err)) return false;
  // The table goes out a few thousand entries at a time.
  char entries[1024 * kOffsetSize];
  size_t used = 0;
  uint64_t offset = BodiesOffset(tally.strings);
  LayoutCursor cursor{layout.bytes.get()};
  for (uint64_t i = 0; i < tally.strings; i++) {
    EncodeFixed32(entries + used, static_cast<uint32_t>(offset));
    used += kOffsetSize;
    offset += StringLength(NextText(&cursor)) + 1;
    if (used == sizeof entries || i + 1 == tally.strings) {
      if (!WriteOutput(out, entries, used, err)) return false;
      used = 0;
    }
  }
  return true;
}

}  // namespace

namespace {

// The first name is the input's, a later one the data file's.
void TakeName(const char* arg, PackOptions* options) {
  if (!options->has_input) {
    options->input_name = arg;
    options->has_input = true;
  } else {
    options->data_name = arg;
  }
}

// Reads the flag letters of `arg`; -c takes the rest of it, or else `next`
// (nullptr when there is none). Adds its errors to *errors and returns how
// many arguments it used: 1, or 2 with `next`.
int ReadFlags(const char* arg, const char* next, PackOptions* options, FILE* out,
              int* errors) {
  int used = 1;
  for (const char* p = arg + 1; *p != '\0'; p++) {
    switch (*p) {
      case 'c':
        if (p[1] != '\0') {
          options->delimiter = *++p;
        } else if (next != nullptr) {
          // The next argument is used up; p[1] ends this one's letters.
          options->delimiter = next[0];
          used = 2;
        } else {
          options->delimiter = '\0';
        }
        if (BadDelimiter(options->delimiter)) {
          // The code as a signed byte widened to 16 bits, in octal.
          const auto code = static_cast<uint16_t>(
              static_cast<int16_t>(static_cast<signed char>(options->delimiter)));
          fprintf(out, "Bad delimiting character: \\%o\n", code);
          ++*errors;
        }
        break;
      case 's':
        options->silent++;
        break;
      case 'v':
        options->silent = 0;
        break;
      default:
        fprintf(out, "Bad flag: '%c'\n", *p);
        ++*errors;
        break;
    }
  }
  return used;
}

}  // namespace

int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out) {
  int errors = 0;
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      TakeName(arg, options);
      i++;
    } else if (arg[1] == '\0') {
      Usage(out);
      return 0;
    } else {
      i += ReadFlags(arg, i + 1 < argc ? argv[i + 1] : nullptr, options, out, &errors);
    }
  }
  if (!options->has_input) {
    fprintf(out, "No input file name\n");
    errors++;
  }
  if (options->data_name.empty() && errors == 0) {
    options->data_name = options->input_name + ".dat";
  }
  if (errors > 0) {
    fprintf(out, "Use \"strpack -\" to get usage\n");
    return 255;
  }
  return -1;
}

bool CountInput(PackRun* run, size_t block_size, std::string* err) {
  const PackOptions& options = run->options;
  Input* const input = &run->input;
  input->name = options.input_name;
  input->delimiter = options.delimiter;
  // Pages that are not reached cost nothing.
  run->layout.bytes = std::make_unique_for_overwrite<uint8_t[]>(kLayoutCapacity);
  input->fd = open(input->name.c_str(), O_RDONLY | O_CLOEXEC);
  if (input->fd < 0 || fstat(input->fd, &input->stat) != 0) {
    *err = ErrorReport(input->name);
    return false;
  }
  const bool regular = S_ISREG(input->stat.st_mode);
  const auto size = static_cast<uint64_t>(input->stat.st_size);
  input->block_size = ReadSizeFor(regular, size, block_size);
  input->block = AlignedBlock(&input->storage, input->block_size, kCarry);
  if (regular) MapBlockAhead(input->block, input->block_size, size);
  if (IsSameFile(input->fd, options.data_name)) {
    *err = options.data_name + ": is the input file " + input->name + "; not replacing it";
    return false;
  }
  return CountPass(input, &run->layout, &run->tally, err) &&
         WithinLimits(*input, run->tally, err);
}

bool MakeDataFile(PackRun* run, std::string* err) {
  Output* const out = &run->output;
  if (!OpenOutput(run->options.data_name, out, err)) return false;
  const bool ok = PreallocateOutput(out, DataFileSize(run->tally), err) &&
                  WriteIndex(run->layout, run->tally, out, err) &&
                  CopyPass(&run->input, run->layout, run->tally, out, err) &&
                  CommitOutput(out, err);
  if (!ok) AbortOutput(out);
  return ok;
}

void CloseInput(PackRun* run) {
  if (run->input.fd >= 0) close(run->input.fd);
  run->input.fd = -1;
}

bool PackFile(PackRun* run, std::string* err) {
  const bool ok = CountInput(run, kReadSize, err) && MakeDataFile(run, err);
  CloseInput(run);
  return ok;
}

void PrintSummary(const PackOptions& options, const Tally& tally, FILE* out) {
  fprintf(out, "\"%s\" converted to \"%s\"\n", options.input_name.c_str(),
          options.data_name.c_str());
  if (tally.strings == 1) {
    fprintf(out, "There was 1 string\n");
  } else {
    fprintf(out, "There were %llu strings\n", static_cast<unsigned long long>(tally.strings));
  }
  fprintf(out, "Longest string: %llu byte%s", static_cast<unsigned long long>(tally.longest),
          tally.longest == 1 ? "\n" : "s\n");
  fprintf(out, "Shortest string: %llu byte%s", static_cast<unsigned long long>(tally.shortest),
          tally.shortest == 1 ? "\n" : "s\n");
}

void Usage(FILE* out) {
  fprintf(out,
          "Usage:\tstrpack [ - ] [ -cC ] [ -sv ] inputfile [ datafile ]\n"
          "\t- - Give this usage summary\n"
          "\tc - Replace delimiting character with 'C'\n"
          "\ts - Silent.  Give no summary\n"
          "\tv - Verbose.  Give summary.  (default)\n"
          "\tDefault \"datafile\" is inputfile.dat\n");
}

}  // namespace strpack::pack
