#include "pack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/varint.h"

namespace strpack::pack {

namespace {

// A decision at one byte looks at most this many bytes further on (a line
// start may be delimiter, delimiter, CR, LF), so that many stay unscanned at
// the end of a block until the next block is read.
constexpr size_t kLookahead = 2;

// The writing pass keeps this many bytes of the previous block before the
// next one: a decision looks ahead kLookahead bytes and one byte back.
constexpr size_t kCarry = kLookahead + 1;

bool BadDelimiter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u == 0 || u >= 0x7F || c == '-';
}

std::string ChangedMessage(const PackState& state) {
  return state.options.input_name +
         ": changed while it was being read; data file not written";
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

// Counts the CR LF pairs in the text of buf[begin, end): each is stored as
// one byte. `size` bytes of buf are valid, enough to see the byte after any
// CR. *next_cr is the first CR at or after some earlier position (or
// `limit`), so that a block is searched for CRs once, not once per string.
void CountText(PackState* state, const char* buf, size_t begin, size_t end,
               size_t limit, size_t size, size_t* next_cr) {
  for (;;) {
    if (*next_cr < begin) *next_cr = Find(buf, begin, limit, '\r');
    if (*next_cr >= end) return;
    const size_t k = *next_cr;
    state->has_cr = true;
    if (k + 1 < size && buf[k + 1] == '\n') state->crlf++;
    begin = k + 1;
  }
}

// The most numbers the layout holds for one string.
constexpr size_t kMaxLengthsPerString = 3;

// Appends `value` to the layout.
inline void AppendLength(PackState* state, uint64_t value) {
  uint8_t* const start = state->layout.get();
  state->layout_used =
      static_cast<size_t>(EncodeVarint(start + state->layout_used, value) - start);
}

// Reads the number at *p in the layout and moves *p past it.
inline uint64_t NextLength(const uint8_t** p) {
  uint64_t value;
  *p = DecodeVarint(*p, &value);
  return value;
}

// Ends the current string, at a delimiter line starting at input offset
// `at` (`section` telling which kind), or at the end of the input.
// Past kMaxStrings only the count goes on: such an input is refused.
inline void EndString(PackState* state, bool section, uint64_t at) {
  PassTally* const counted = &state->counted;
  const uint64_t index = counted->strings++;
  if (index < kMaxStrings) {
    const uint64_t text = at - state->text_begin;
    AppendLength(state, text << 1 | (state->has_cr ? 1 : 0));
    if (state->has_cr) AppendLength(state, state->crlf);
    const uint64_t length = text - state->crlf;
    if (index == 0 || length > counted->longest) counted->longest = length;
    if (index == 0 || length < counted->shortest) counted->shortest = length;
    counted->body_bytes += length + 1;
    if (section && counted->sections_filled < kSectionSlots) [[unlikely]] {
      counted->sections[counted->sections_filled++] = static_cast<int32_t>(index + 1);
    }
  }
  state->delimiter_begin = at;
  state->crlf = 0;
  state->has_cr = false;
}

// Records where the delimiter line being skipped ends.
void EndDelimiterLine(PackState* state, uint64_t end) {
  state->in_delimiter_line = false;
  if (state->counted.strings <= kMaxStrings) {
    AppendLength(state, end - state->delimiter_begin);
  }
  state->text_begin = end;
}

// The first line start in buf(begin, end) whose first byte is the delimiting
// character, or `end`.
size_t FindCandidate(const char* buf, size_t begin, size_t end, char delimiter) {
  if (delimiter == '\n') return end;  // such a line is empty: never a delimiter
  size_t from = begin + 1;
  while (from < end) {
    const void* hit = memchr(buf + from, delimiter, end - from);
    if (hit == nullptr) break;
    const size_t j = static_cast<size_t>(static_cast<const char*>(hit) - buf);
    if (buf[j - 1] == '\n') return j;
    from = j + 1;
  }
  return end;
}

// Scans buf[0, limit) of the `size` bytes at hand, which start at input
// offset `pos`, carrying line state over from the previous block. `first_cr`
// is the position of their first CR, or `size`.
void ScanBlock(PackState* state, const char* buf, size_t limit, size_t size,
               uint64_t pos, size_t first_cr) {
  const char delimiter = state->options.delimiter;
  size_t next_cr = first_cr;
  size_t i = 0;
  if (state->in_delimiter_line) {
    const size_t nl = Find(buf, 0, limit, '\n');
    if (nl == limit) return;
    i = nl + 1;
    EndDelimiterLine(state, pos + i);
    state->at_line_start = true;
  }
  bool at_line_start = state->at_line_start;
  while (i < limit) {
    if (at_line_start && IsDelimiterLine(buf + i, size - i, delimiter)) {
      EndString(state, buf[i + 1] == '-', pos + i);
      // The whole line goes; its end is most often right after the two
      // characters.
      const size_t rest = std::min(i + 2, limit);
      const size_t nl = rest < limit && buf[rest] == '\n' ? rest : Find(buf, rest, limit, '\n');
      if (nl == limit) {
        state->in_delimiter_line = true;
        return;
      }
      i = nl + 1;
      EndDelimiterLine(state, pos + i);
      continue;
    }
    const size_t j = FindCandidate(buf, i, limit, delimiter);
    CountText(state, buf, i, j, limit, size, &next_cr);
    at_line_start = buf[j - 1] == '\n';
    i = j;
  }
  state->at_line_start = at_line_start;
}

// Walks the layout from the first string to the last.
// REQUIRES: the counting pass found at most kMaxStrings strings.
struct LayoutCursor {
  const uint8_t* next;
  uint64_t text_begin = 0;  // of the next string
};

// Where the text of one string lies in the input: [begin, end).
struct TextSpan {
  uint64_t begin;
  uint64_t end;
  bool has_cr;    // whether the text holds a CR
  uint64_t crlf;  // CR LF pairs in it, each one byte in the data file
};

// Where the text of string `index` lies; moves the cursor on to the next
// string.
inline TextSpan NextText(const PackState& state, LayoutCursor* cursor, uint64_t index) {
  const uint64_t text = NextLength(&cursor->next);
  const bool has_cr = (text & 1) != 0;
  const TextSpan span = {cursor->text_begin, cursor->text_begin + (text >> 1), has_cr,
                         has_cr ? NextLength(&cursor->next) : 0};
  if (index + 1 < state.counted.strings) {
    cursor->text_begin = span.end + NextLength(&cursor->next);
  }
  return span;
}

// The length of a string in the data file.
inline uint64_t StringLength(const TextSpan& span) {
  return span.end - span.begin - span.crlf;
}

// The counting pass: finds the strings, their lengths and the delimiter
// lines, and refuses an input holding a NUL byte.
bool CountPass(PackState* state, std::string* err) {
  const std::string& name = state->options.input_name;
  if (lseek(state->input_fd, 0, SEEK_SET) != 0) {
    // A pipe is the usual cause, and the system's text alone does not say
    // what to do about it.
    const bool pipe = errno == ESPIPE;
    *err = ErrorReport(name);
    if (pipe) *err += " (strpack reads its input twice; give it a file)";
    return false;
  }
  // Bytes left unscanned at the end of one block are carried to just before
  // the next, so that reads stay block-aligned.
  char* const block = state->input_block;
  size_t carry = 0;
  uint64_t block_pos = 0;  // input offset of block[0]
  for (;;) {
    const ssize_t n = ReadBlock(state->input_fd, block, kBlockSize);
    if (n < 0) {
      *err = ErrorReport(name);
      return false;
    }
    // One search finds the first CR or NUL: most inputs hold neither, and
    // then the block is searched once, not twice. A NUL after the block
    // stops it.
    block[n] = '\0';
    const char* const first = strchrnul(block, '\r');
    const char* nul = first;
    if (*first == '\r') nul = static_cast<const char*>(memchr(first, '\0', block + n - first));
    if (nul != nullptr && nul != block + n) {
      const uint64_t at = block_pos + static_cast<uint64_t>(nul - block);
      *err = name + ": line " + std::to_string(LineOfOffset(state->input_fd, at)) +
             ": holds a NUL byte, which a data file cannot store";
      return false;
    }
    const char* const buf = block - carry;
    const size_t have = carry + static_cast<size_t>(n);
    const bool eof = n == 0;
    const size_t limit = eof ? have : (have > kLookahead ? have - kLookahead : 0);
    // The carried bytes were not searched with the block.
    size_t first_cr = Find(buf, 0, carry, '\r');
    if (first_cr == carry) first_cr = carry + static_cast<size_t>(first - block);
    ScanBlock(state, buf, limit, have, block_pos - carry, first_cr);
    if (eof) break;
    carry = have - limit;
    memmove(block - carry, buf + limit, carry);
    block_pos += static_cast<uint64_t>(n);
  }
  if (state->in_delimiter_line) EndDelimiterLine(state, block_pos);
  EndString(state, false, block_pos);
  state->input_size = block_pos;
  return true;
}

// Whether two looks at a file saw it unchanged.
bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What the writing pass knows of the delimiter lines that the counting pass
// found, to check that the input still holds them, and no others: each line
// start that reads as a delimiter line must be the next one found, of the
// same kind where that decides a section, with its line end where it was.
// Then the text copied between them holds no delimiter line either.
constexpr uint64_t kNoLine = UINT64_MAX;

struct LineCheck {
  LayoutCursor cursor;   // at the string after the next delimiter line
  uint64_t index = 0;    // of the string before the next delimiter line
  uint64_t next_begin = kNoLine;  // where the next delimiter line starts
  uint64_t next_end = 0;          // and where it ends
  int sections_seen = 0;
  uint64_t line_end = 0;    // of a delimiter line whose end is still to be read
  uint64_t scanned_to = 0;  // line starts before this offset are checked
};

// Moves the check on to the delimiter line after string check->index.
void NextDelimiterLine(const PackState& state, LineCheck* check) {
  if (check->index + 1 >= state.counted.strings) {
    check->next_begin = kNoLine;
    return;
  }
  const TextSpan span = NextText(state, &check->cursor, check->index);
  check->next_begin = span.end;
  check->next_end = check->cursor.text_begin;
}

LineCheck StartLineCheck(const PackState& state) {
  LineCheck check{LayoutCursor{state.layout.get()}};
  NextDelimiterLine(state, &check);
  return check;
}

// Checks what block[0, n), at input offset `pos`, holds of the rest of the
// delimiter line ending at check->line_end, from offset `from` on: no line end
// before the last byte, which is the line end unless the input ends there.
bool CheckLineRest(const PackState& state, LineCheck* check, const char* block,
                   uint64_t pos, size_t n, uint64_t from) {
  const uint64_t end = check->line_end;
  const uint64_t last = end - 1;
  const uint64_t stop = std::min(last, pos + n);
  if (from < stop && memchr(block + (from - pos), '\n', stop - from) != nullptr) return false;
  if (last >= pos + n) return true;  // the rest is in later blocks
  check->line_end = 0;
  return end == state.input_size || block[last - pos] == '\n';
}

// Whether the counting pass found a section marker line before string
// `index`, among those that the header records and check has not met yet.
inline bool SectionStartsAt(const PackState& state, const LineCheck& check, uint64_t index) {
  return check.sections_seen < state.counted.sections_filled &&
         state.counted.sections[check.sections_seen] == static_cast<int32_t>(index);
}

// Checks the delimiter line that starts at block[q - pos].
bool CheckDelimiterLine(const PackState& state, LineCheck* check, const char* block,
                        uint64_t pos, size_t n, uint64_t q) {
  if (q != check->next_begin) return false;
  if (check->sections_seen < kSectionSlots) {
    // The line may start in the bytes carried before the block.
    const bool section = block[static_cast<ptrdiff_t>(q - pos) + 1] == '-';
    if (section != SectionStartsAt(state, *check, check->index + 1)) return false;
    if (section) check->sections_seen++;
  }
  check->line_end = check->next_end;
  check->index++;
  NextDelimiterLine(state, check);
  return CheckLineRest(state, check, block, pos, n, q + 2);
}

// Checks block[0, n), just read at input offset `pos` (n == 0 at the end of
// the input), against the delimiter lines of the counting pass, and that it
// holds no NUL. The kCarry bytes before block[0] hold those before `pos`.
// Line starts in the last kLookahead bytes are checked with the next block,
// once the bytes after them are at hand.
bool CheckBlock(const PackState& state, LineCheck* check, const char* block, uint64_t pos,
                size_t n) {
  if (memchr(block, '\0', n) != nullptr) return false;
  if (check->line_end != 0 && !CheckLineRest(state, check, block, pos, n, pos)) return false;
  const char delimiter = state.options.delimiter;
  const uint64_t end = pos + n;
  const uint64_t limit = n == 0 ? end : end - kLookahead;
  // A newline as delimiting character makes no delimiter lines.
  const char* p = block - static_cast<ptrdiff_t>(pos - check->scanned_to);
  const char* const stop = delimiter == '\n' ? p : block + n;
  for (; p < stop; p++) {
    p = static_cast<const char*>(memchr(p, delimiter, static_cast<size_t>(stop - p)));
    if (p == nullptr) break;
    const uint64_t q = end - static_cast<uint64_t>(stop - p);
    if (q >= limit || (q != 0 && p[-1] != '\n')) continue;
    // Most delimiter lines are a separator of two characters and a newline,
    // found where expected: that is all there is to check of them, and the
    // search goes on after them.
    if (q == check->next_begin && check->next_end == q + 3 && q + 3 <= end &&
        p[1] == delimiter && p[2] == '\n' && delimiter != '\r' &&
        !SectionStartsAt(state, *check, check->index + 1)) {
      check->index++;
      NextDelimiterLine(state, check);
      p += 2;
      continue;
    }
    if (IsDelimiterLine(p, end - q, delimiter) &&
        !CheckDelimiterLine(state, check, block, pos, n, q)) {
      return false;
    }
  }
  check->scanned_to = std::max(check->scanned_to, limit);
  return n != 0 || (check->next_begin == kNoLine && check->line_end == 0);
}

// Reads the block after block[0, *n), which starts at input offset *pos, into
// state->input_block, and checks it. At the end of the input *n is 0.
bool ReadCheckedBlock(PackState* state, LineCheck* check, uint64_t* pos, size_t* n,
                      std::string* err) {
  char* const block = state->input_block;
  memmove(block - kCarry, block + *n - kCarry, kCarry);
  *pos += *n;
  const ssize_t got = ReadBlock(state->input_fd, block, kBlockSize);
  if (got < 0) {
    *err = ErrorReport(state->options.input_name);
    return false;
  }
  *n = static_cast<size_t>(got);
  if (!CheckBlock(*state, check, block, *pos, *n)) {
    *err = ChangedMessage(*state);
    return false;
  }
  return true;
}

// Writes buf[begin, end), text of the current string, reducing each CR LF
// pair to LF where the string holds a CR. A CR that ends the block waits in
// *pending_cr for the next byte. Adds the bytes written to *length.
bool WriteText(bool has_cr, Output* out, const char* buf, size_t begin,
               size_t end, size_t size, bool* pending_cr, uint64_t* length,
               std::string* err) {
  if (*pending_cr) {
    *pending_cr = false;
    if (buf[begin] != '\n') {
      if (!WriteOutput(out, "\r", 1, err)) return false;
      ++*length;
    }
  }
  while (begin < end) {
    const size_t stop = has_cr ? Find(buf, begin, end, '\r') : end;
    if (!WriteOutput(out, buf + begin, stop - begin, err)) return false;
    *length += stop - begin;
    if (stop == end) break;
    if (stop + 1 == size) {
      *pending_cr = true;
    } else if (buf[stop + 1] != '\n') {
      if (!WriteOutput(out, "\r", 1, err)) return false;
      ++*length;
    }
    begin = stop + 1;
  }
  return true;
}

// Texts of at most this many bytes are copied in one fixed-size move.
constexpr size_t kShortCopy = 16;

// Copies strings from string `index` on, with their NULs, while they lie
// whole in block[0, n) (input offset `pos`), hold no CR and fit the output
// buffer: what most strings do. Returns the index of the first string not
// copied, the cursor standing at it.
uint64_t CopyWholeStrings(const PackState& state, const char* block, uint64_t pos,
                          size_t n, uint64_t index, LayoutCursor* cursor, Output* out) {
  const uint64_t count = state.counted.strings;
  char* dst = out->buffer + out->buffered;
  char* const dst_end = out->buffer + kBlockSize;
  for (; index < count; index++) {
    LayoutCursor next = *cursor;
    const TextSpan span = NextText(state, &next, index);
    const uint64_t text = span.end - span.begin;
    if (span.has_cr || span.end > pos + n || text >= static_cast<uint64_t>(dst_end - dst)) {
      break;
    }
    const char* const src = block + (span.begin - pos);
    // A short text goes as 16 bytes at once, cheaper than a call that copies
    // just its length: the bytes after it stay within the block and the
    // buffer, and the next string or the buffer's end overwrites them.
    if (text <= kShortCopy && src + kShortCopy <= block + kBlockSize &&
        dst + kShortCopy <= dst_end) {
      memcpy(dst, src, kShortCopy);
    } else {
      memcpy(dst, src, text);
    }
    dst[text] = '\0';
    dst += text + 1;
    *cursor = next;
  }
  out->buffered = static_cast<size_t>(dst - out->buffer);
  return index;
}

// The writing pass: copies the text between the delimiter lines that the
// counting pass found, with a NUL after each string, and checks that the
// input still reads the same.
bool CopyPass(PackState* state, Output* out, std::string* err) {
  const std::string& name = state->options.input_name;
  if (lseek(state->input_fd, 0, SEEK_SET) != 0) {
    *err = ErrorReport(name);
    return false;
  }
  const uint64_t count = state->counted.strings;
  char* const block = state->input_block;
  uint64_t pos = 0;  // input offset of block[0]
  size_t n = 0;      // bytes in block
  bool pending_cr = false;
  LayoutCursor cursor{state->layout.get()};
  LineCheck check = StartLineCheck(*state);
  for (uint64_t index = 0; index < count; index++) {
    index = CopyWholeStrings(*state, block, pos, n, index, &cursor, out);
    if (index == count) break;
    const TextSpan span = NextText(*state, &cursor, index);
    uint64_t from = span.begin;
    const uint64_t to = span.end;
    uint64_t length = 0;
    while (from < to) {
      while (from >= pos + n) {
        if (!ReadCheckedBlock(state, &check, &pos, &n, err)) return false;
        if (n == 0) {
          *err = ChangedMessage(*state);
          return false;
        }
      }
      const size_t begin = static_cast<size_t>(from - pos);
      const size_t end = static_cast<size_t>(std::min<uint64_t>(to - pos, n));
      if (!WriteText(span.has_cr, out, block, begin, end, n, &pending_cr, &length, err)) {
        return false;
      }
      from = pos + end;
    }
    if (pending_cr) {  // the CR ended the input
      pending_cr = false;
      if (!WriteOutput(out, "\r", 1, err)) return false;
      length++;
    }
    if (StringLength(span) != length) {
      *err = ChangedMessage(*state);
      return false;
    }
    if (!WriteOutput(out, "", 1, err)) return false;
  }
  // The rest of the input is the last delimiter line, if any, and then its
  // end, where the check of the delimiter lines ends.
  do {
    if (!ReadCheckedBlock(state, &check, &pos, &n, err)) return false;
  } while (n != 0);
  struct stat st;
  if (pos != state->input_size || fstat(state->input_fd, &st) != 0 ||
      !SameVersion(st, state->input_stat)) {
    *err = ChangedMessage(*state);
    return false;
  }
  return true;
}

// Fills the header from the counting pass and writes it and the offset table.
bool WriteIndex(PackState* state, Output* out, std::string* err) {
  const PassTally& counted = state->counted;
  Header* const header = &state->header;
  header->count = static_cast<uint16_t>(counted.strings);
  header->longest = static_cast<uint16_t>(std::min<uint64_t>(counted.longest, kMaxStoredLength));
  header->shortest = static_cast<uint16_t>(std::min<uint64_t>(counted.shortest, kMaxStoredLength));
  std::copy(counted.sections, counted.sections + kSectionSlots, header->sections);
  char encoded[kHeaderSize];
  EncodeHeader(*header, encoded);
  if (!WriteOutput(out, encoded, sizeof encoded, err)) return false;
  // The table goes out a few thousand entries at a time.
  char entries[1024 * kOffsetSize];
  size_t used = 0;
  uint64_t offset = BodiesOffset(counted.strings);
  LayoutCursor cursor{state->layout.get()};
  for (uint64_t i = 0; i < counted.strings; i++) {
    EncodeFixed32(entries + used, static_cast<uint32_t>(offset));
    used += kOffsetSize;
    const TextSpan span = NextText(*state, &cursor, i);
    offset += StringLength(span) + 1;
    if (used == sizeof entries || i + 1 == counted.strings) {
      if (!WriteOutput(out, entries, used, err)) return false;
      used = 0;
    }
  }
  return true;
}

// Writes the whole data file into `out`, the input already counted.
bool WriteDataFile(PackState* state, Output* out, std::string* err) {
  return WriteIndex(state, out, err) && CopyPass(state, out, err) &&
         CommitOutput(out, err);
}

}  // namespace

int ReadCommandLine(int argc, char** argv, PackOptions* options, FILE* out) {
  int errors = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      if (!options->has_input) {
        options->input_name = arg;
        options->has_input = true;
      } else {
        options->data_name = arg;
      }
      continue;
    }
    if (arg[1] == '\0') {
      Usage(out);
      return 0;
    }
    for (const char* p = arg + 1; *p != '\0'; p++) {
      switch (*p) {
        case 'c':
          if (p[1] != '\0') {
            options->delimiter = *++p;
          } else if (i + 1 < argc) {
            // The next argument is used up; p[1] ends this one's letters.
            options->delimiter = argv[++i][0];
          } else {
            options->delimiter = '\0';
          }
          if (BadDelimiter(options->delimiter)) {
            // The code as a signed byte widened to 16 bits, in octal.
            const auto code = static_cast<uint16_t>(
                static_cast<int16_t>(static_cast<signed char>(options->delimiter)));
            fprintf(out, "Bad delimiting character: \\%o\n", code);
            errors++;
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
          errors++;
          break;
      }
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

bool IsDelimiterLine(const char* line, size_t avail, char delimiter) {
  if (avail < 2 || line[0] != delimiter || delimiter == '\n') return false;
  if (line[1] != delimiter && line[1] != '-') return false;
  // With CR as the delimiting character, a CR before LF is the line end.
  return !(line[1] == '\r' && avail > 2 && line[2] == '\n');
}

bool CountInput(PackState* state, std::string* err) {
  const PackOptions& options = state->options;
  // A byte more than a block: the counting pass puts a NUL after the bytes read.
  state->input_block = AlignedBlock(&state->input_storage, kBlockSize + 1, kCarry);
  // Pages that are not reached cost nothing.
  state->layout = std::make_unique_for_overwrite<uint8_t[]>(kMaxStrings * kMaxLengthsPerString *
                                                          kMaxVarintBytes);
  state->input_fd = open(options.input_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->input_fd < 0) {
    *err = ErrorReport(options.input_name);
    return false;
  }
  if (fstat(state->input_fd, &state->input_stat) != 0) {
    *err = ErrorReport(options.input_name);
    return false;
  }
  if (IsSameFile(state->input_fd, options.data_name)) {
    *err = options.data_name + ": is the input file " + options.input_name +
           "; not replacing it";
    return false;
  }
  if (!CountPass(state, err)) return false;
  const uint64_t strings = state->counted.strings;
  const uint64_t size = BodiesOffset(strings) + state->counted.body_bytes;
  if (strings > kMaxStrings) {
    *err = options.input_name + ": " + std::to_string(strings) +
           " strings, more than the limit of " + std::to_string(kMaxStrings);
    return false;
  }
  if (size > kMaxDataFileSize) {
    *err = options.input_name + ": the data file would take " + std::to_string(size) +
           " bytes, more than the 4 GiB (" + std::to_string(kMaxDataFileSize) +
           " bytes) its offsets can address";
    return false;
  }
  return true;
}

bool MakeDataFile(PackState* state, std::string* err) {
  Output* const out = &state->output;
  if (!OpenOutput(state->options.data_name, out, err)) return false;
  const uint64_t size = BodiesOffset(state->counted.strings) + state->counted.body_bytes;
  const bool ok = PreallocateOutput(out, size, err) && WriteDataFile(state, out, err);
  if (!ok) AbortOutput(out);
  return ok;
}

void CloseInput(PackState* state) {
  if (state->input_fd >= 0) close(state->input_fd);
  state->input_fd = -1;
}

bool PackFile(PackState* state, std::string* err) {
  const bool ok = CountInput(state, err) && MakeDataFile(state, err);
  CloseInput(state);
  return ok;
}

void PrintSummary(const PackState& state, FILE* out) {
  const PassTally& counted = state.counted;
  fprintf(out, "\"%s\" converted to \"%s\"\n", state.options.input_name.c_str(),
          state.options.data_name.c_str());
  if (counted.strings == 1) {
    fprintf(out, "There was 1 string\n");
  } else {
    fprintf(out, "There were %llu strings\n",
            static_cast<unsigned long long>(counted.strings));
  }
  fprintf(out, "Longest string: %llu byte%s",
          static_cast<unsigned long long>(counted.longest),
          counted.longest == 1 ? "\n" : "s\n");
  fprintf(out, "Shortest string: %llu byte%s",
          static_cast<unsigned long long>(counted.shortest),
          counted.shortest == 1 ? "\n" : "s\n");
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
