#include "pack/pack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace strpack::pack {

namespace {

// A decision at one byte looks at most this many bytes further on (a line
// start may be delimiter, delimiter, CR, LF), so that many stay unscanned at
// the end of a block until the next block is read.
constexpr size_t kLookahead = 2;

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

// The passes differ only in what they do with a string: the counting pass
// records it, the writing pass writes it and checks it against the record.
// Each routine below is built once per pass, so that neither pays for the
// other's work on every string.

// Adds bytes of the current string.
template <bool kWriting>
bool AddText(PackState* state, const char* data, size_t size, std::string* err) {
  state->length += size;
  return !kWriting || WriteOutput(state->output, data, size, err);
}

// The position of the first `c` in buf[begin, end), or `end`.
size_t Find(const char* buf, size_t begin, size_t end, char c) {
  const void* hit = memchr(buf + begin, c, end - begin);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - buf) : end;
}

// Adds the text of buf[begin, end) with each CR LF pair reduced to LF.
// `size` bytes of buf are valid, enough to see the byte after any CR.
// *next_cr is the first CR at or after some earlier position (or `limit`),
// so that a block is searched for CRs once, not once per string.
template <bool kWriting>
bool AddTextRun(PackState* state, const char* buf, size_t begin, size_t end,
                size_t limit, size_t size, size_t* next_cr, std::string* err) {
  while (begin < end) {
    if (*next_cr < begin) *next_cr = Find(buf, begin, limit, '\r');
    if (*next_cr >= end) return AddText<kWriting>(state, buf + begin, end - begin, err);
    const size_t k = *next_cr;
    const bool crlf = k + 1 < size && buf[k + 1] == '\n';
    if (!AddText<kWriting>(state, buf + begin, crlf ? k - begin : k + 1 - begin, err)) {
      return false;
    }
    begin = k + 1;
  }
  return true;
}

// Ends the current string, at a delimiter line (`section` telling which kind)
// or at the end of the input.
template <bool kWriting>
inline bool EndString(PackState* state, bool at_delimiter, bool section,
                      std::string* err) {
  PassTally* const tally = &state->tally;
  const uint64_t index = tally->strings;
  if (!kWriting) {
    if (index < kMaxStrings) state->lengths.push_back(state->length);
  } else {
    if (index >= state->lengths.size() || state->lengths[index] != state->length) {
      *err = ChangedMessage(*state);
      return false;
    }
    if (!WriteOutput(state->output, "", 1, err)) return false;
  }
  if (index == 0 || state->length > tally->longest) tally->longest = state->length;
  if (index == 0 || state->length < tally->shortest) tally->shortest = state->length;
  tally->body_bytes += state->length + 1;
  tally->strings++;
  if (at_delimiter && section && tally->sections_filled < kSectionSlots &&
      tally->strings <= kMaxStrings) {
    tally->sections[tally->sections_filled++] = static_cast<int32_t>(tally->strings);
  }
  state->length = 0;
  return true;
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

// Scans buf[0, limit) of the `size` bytes at hand, carrying line state over
// from the previous block.
template <bool kWriting>
bool ScanBlock(PackState* state, const char* buf, size_t limit, size_t size,
               std::string* err) {
  const char delimiter = state->options.delimiter;
  size_t next_cr = Find(buf, 0, limit, '\r');
  size_t i = 0;
  if (state->in_delimiter_line) {
    const size_t nl = Find(buf, 0, limit, '\n');
    if (nl == limit) return true;
    i = nl + 1;
    state->in_delimiter_line = false;
    state->at_line_start = true;
  }
  bool at_line_start = state->at_line_start;
  while (i < limit) {
    if (at_line_start && IsDelimiterLine(buf + i, size - i, delimiter)) {
      if (!EndString<kWriting>(state, true, buf[i + 1] == '-', err)) return false;
      // The whole line goes; its end is most often right after the two
      // characters.
      const size_t rest = std::min(i + 2, limit);
      const size_t nl = rest < limit && buf[rest] == '\n' ? rest : Find(buf, rest, limit, '\n');
      if (nl == limit) {
        state->in_delimiter_line = true;
        return true;
      }
      i = nl + 1;
      continue;
    }
    const size_t j = FindCandidate(buf, i, limit, delimiter);
    if (!AddTextRun<kWriting>(state, buf, i, j, limit, size, &next_cr, err)) {
      return false;
    }
    at_line_start = buf[j - 1] == '\n';
    i = j;
  }
  state->at_line_start = at_line_start;
  return true;
}

// One pass over the whole input, from its start.
template <bool kWriting>
bool RunPass(PackState* state, std::string* err) {
  const std::string& name = state->options.input_name;
  state->tally = PassTally();
  state->length = 0;
  state->at_line_start = true;
  state->in_delimiter_line = false;
  if (lseek(state->input_fd, 0, SEEK_SET) != 0) {
    *err = ErrorReport(name);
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
    if (const void* nul = memchr(block, '\0', static_cast<size_t>(n))) {
      if (kWriting) {
        *err = ChangedMessage(*state);
      } else {
        const uint64_t at =
            block_pos + static_cast<uint64_t>(static_cast<const char*>(nul) - block);
        *err = name + ": line " + std::to_string(LineOfOffset(state->input_fd, at)) +
               ": holds a NUL byte, which a data file cannot store";
      }
      return false;
    }
    const char* const buf = block - carry;
    const size_t have = carry + static_cast<size_t>(n);
    const bool eof = n == 0;
    const size_t limit = eof ? have : (have > kLookahead ? have - kLookahead : 0);
    if (!ScanBlock<kWriting>(state, buf, limit, have, err)) return false;
    if (eof) break;
    carry = have - limit;
    memmove(block - carry, buf + limit, carry);
    block_pos += static_cast<uint64_t>(n);
  }
  return EndString<kWriting>(state, false, false, err);
}

// Fills the header and encodes header and offset table, from the counting pass.
std::string BuildIndex(PackState* state) {
  const PassTally& counted = state->counted;
  Header* const header = &state->header;
  header->count = static_cast<uint16_t>(counted.strings);
  header->longest = static_cast<uint16_t>(std::min<uint64_t>(counted.longest, kMaxStoredLength));
  header->shortest = static_cast<uint16_t>(std::min<uint64_t>(counted.shortest, kMaxStoredLength));
  std::copy(counted.sections, counted.sections + kSectionSlots, header->sections);
  std::string index(BodiesOffset(counted.strings), '\0');
  EncodeHeader(*header, index.data());
  uint64_t offset = index.size();
  for (size_t i = 0; i < state->lengths.size(); i++) {
    EncodeFixed32(index.data() + kHeaderSize + kOffsetSize * i,
                  static_cast<uint32_t>(offset));
    offset += state->lengths[i] + 1;
  }
  return index;
}

bool SameTally(const PassTally& a, const PassTally& b) {
  return a.strings == b.strings && a.sections_filled == b.sections_filled &&
         std::equal(a.sections, a.sections + kSectionSlots, b.sections);
}

// Writes the whole data file into `out`, the input already counted.
bool WriteDataFile(PackState* state, Output* out, std::string* err) {
  const std::string index = BuildIndex(state);
  if (!WriteOutput(out, index.data(), index.size(), err)) return false;
  state->output = out;
  const bool ok = RunPass<true>(state, err);
  state->output = nullptr;
  if (!ok) return false;
  if (!SameTally(state->tally, state->counted)) {
    *err = ChangedMessage(*state);
    return false;
  }
  return CommitOutput(out, err);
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

bool PackFile(PackState* state, std::string* err) {
  const PackOptions& options = state->options;
  state->input_block = AlignedBlock(&state->input_storage, kBlockSize, kLookahead);
  state->lengths.reserve(kMaxStrings);
  state->input_fd = open(options.input_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->input_fd < 0) {
    *err = ErrorReport(options.input_name);
    return false;
  }
  bool ok = false;
  if (IsSameFile(state->input_fd, options.data_name)) {
    *err = options.data_name + ": is the input file " + options.input_name +
           "; not replacing it";
  } else if (RunPass<false>(state, err)) {
    state->counted = state->tally;
    const uint64_t strings = state->counted.strings;
    const uint64_t size = BodiesOffset(strings) + state->counted.body_bytes;
    if (strings > kMaxStrings) {
      *err = options.input_name + ": " + std::to_string(strings) +
             " strings, more than the limit of " + std::to_string(kMaxStrings);
    } else if (size > kMaxDataFileSize) {
      *err = options.input_name + ": the data file would take " +
             std::to_string(size) + " bytes, more than the 4 GiB (" +
             std::to_string(kMaxDataFileSize) + " bytes) its offsets can address";
    } else {
      Output out;
      if (OpenOutput(options.data_name, &out, err)) {
        ok = WriteDataFile(state, &out, err);
        if (!ok) AbortOutput(&out);
      }
    }
  }
  close(state->input_fd);
  state->input_fd = -1;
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
