// strpack's counting pass over one block: the Scanner, which takes the
// delimiter lines from the search's masks and counts CRs and CR LF pairs
// from them, and ends each string. The kernels (pack/kernels*) build its
// loop, ScanLocally, with their searches.

#ifndef STRPACK_PACK_SCANNER_H_
#define STRPACK_PACK_SCANNER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/output.h"
#include "pack/input.h"
#include "pack/layout.h"
#include "pack/limits.h"
#include "pack/search.h"

namespace strpack::pack {

// A held input's bytes, and the bodies copied from them (Layout::bodies).
struct HeldText {
  const char* text;  // input offset 0
  const char* end;   // of the input
  // The last address from which kShortMove bytes lie in the buffer that
  // holds the text, as a number: below the buffer where it is smaller.
  uintptr_t short_src_last;
  char* bodies;
};

// The bytes past the last body that the bodies' buffer holds besides, for
// CopyPlainBody's fixed-size move.
constexpr size_t kHeldSlack = kShortMove;

// CRs counted, and those an LF follows.
struct CrCounts {
  uint64_t crs;
  uint64_t crlfs;
};

// What a scan makes of the strings it ends: the layout's numbers, a held
// input's bodies, or only their count and size (the look of a piped input's
// copy, which also notes each delimiter line).
enum class ScanMode { kLayout, kHeld, kCount };

// A delimiter line a counting scan found, in input offsets: [start, end),
// `end` past its line end.
struct LineSpan {
  uint64_t start;
  uint64_t end;
};

// The delimiter lines a counting scan found: room for one a two bytes
// scanned, and where the one being read starts.
struct LineSpans {
  LineSpan* spans;
  size_t count;
  uint64_t line_start;
};

// Where the counting pass stands, and what it fills in: the tally and the
// layout's end are its own until the pass ends, so that a block's scan keeps
// them in registers, which a store to the layout's bytes could otherwise
// change for all the compiler knows.
// CRs are counted from the input's start, leaving out only stretches that
// lie in delimiter lines, so that a string's counts are the difference
// between the counts where its text ends and where it begins.
struct Scanner {
  char delimiter;
  uint8_t* layout_end;  // where the layout's next number goes
  uint32_t* starts;     // the layout's
  Tally tally;
  uint64_t text_begin = 0;     // input offset of the string being read
  uint64_t previous_end = 0;   // and of the end of the previous one's text
  CrCounts counted = {0, 0};   // before the chunk being read
  CrCounts at_begin = {0, 0};  // where the string being read begins
  bool in_delimiter_line = false;
  uint64_t nul_at = 0;  // input offset of a NUL found, which ends the pass
  // Where the input is held whole: its bytes, from offset 0, the end of the
  // buffer they are in, and where the bodies are copied as each string ends.
  HeldText held = {nullptr, nullptr, 0, nullptr};
  // Where the scan only counts: the delimiter lines it notes.
  LineSpans* lines = nullptr;
};

// In a namespace of each file's own: the loop is built into each kernel
// with its target.
namespace {

// The routines of a chunk's scan are always inlined, so that a vector scan
// counts with the CPU's popcount.

// The bits below bit n, n at most 64, and those above bit n, n below 64.
[[gnu::always_inline]] inline uint64_t BitsBelow(unsigned n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}
[[gnu::always_inline]] inline uint64_t BitsAbove(unsigned n) {
  return n >= 63 ? 0 : ~uint64_t{0} << (n + 1);
}

[[gnu::always_inline]] inline uint64_t Ones(uint64_t bits) {
  return static_cast<uint64_t>(__builtin_popcountll(bits));
}

// Copies the body of a string of a held input whose text, `size` bytes at
// input offset `begin`, holds no CR, with its NUL, to where the bodies so far
// end.
[[gnu::always_inline]] inline void CopyPlainBody(const Scanner& scan, uint64_t begin,
                                                 uint64_t size) {
  const char* const src = scan.held.text + begin;
  char* const dst = scan.held.bodies + scan.tally.body_bytes;
  // A short text goes as kShortMove bytes at once where they lie in the
  // buffer (the bodies have room for them): the next body overwrites the
  // rest.
  MoveText(dst, src, size, scan.held.short_src_last);
  dst[size] = '\0';
}

// The same for a text that holds a CR: each CR LF pair becomes an LF.
inline void CopyBodyWithCr(const Scanner& scan, uint64_t begin, uint64_t size) {
  char* const dst = scan.held.bodies + scan.tally.body_bytes;
  dst[CopyTextWithCr(scan.held.text + begin, size, scan.held.end, dst)] = '\0';
}

// Ends the current string, at a delimiter line starting at input offset
// `at` (`section` telling which kind), or at the end of the input, with
// `before` counted before `at`.
// Past kMaxStrings only the count goes on: such an input is refused.
// kHeld: the input is held whole, and the bodies are copied here rather than
// the layout's numbers written; kCount: only the strings and their bodies'
// size are counted. kNoCr: the caller knows that the text holds no CR, which
// spares most strings the CR counts' sums.
template <ScanMode kMode, bool kNoCr = false>
[[gnu::always_inline]] inline void EndString(Scanner* scan, bool section, uint64_t at,
                                             const CrCounts& before) {
  Tally* const tally = &scan->tally;
  const uint64_t index = tally->strings++;
  if constexpr (kMode == ScanMode::kCount) {
    if (index < kMaxStrings) {
      const uint64_t crlf = kNoCr ? 0 : before.crlfs - scan->at_begin.crlfs;
      tally->body_bytes += at - scan->text_begin - crlf + 1;
    }
    scan->lines->line_start = at;
    return;
  }
  if (index < kMaxStrings) {
    const uint64_t text = at - scan->text_begin;
    const bool has_cr = !kNoCr && before.crs != scan->at_begin.crs;
    const uint64_t crlf = kNoCr ? 0 : before.crlfs - scan->at_begin.crlfs;
    if constexpr (kMode == ScanMode::kHeld) {
      if (has_cr) [[unlikely]] {
        CopyBodyWithCr(*scan, scan->text_begin, text);
      } else {
        CopyPlainBody(*scan, scan->text_begin, text);
      }
    } else {
      const uint64_t gap = scan->text_begin - scan->previous_end;
      uint8_t* end = EncodeVarint(scan->layout_end, gap << 1 | (has_cr ? 1 : 0));
      if (has_cr) end = EncodeVarint(end, crlf);
      scan->layout_end = end;
    }
    const uint64_t length = text - crlf;
    // Past 4 GiB the input is refused (WithinLimits).
    scan->starts[index] = static_cast<uint32_t>(tally->body_bytes);
    tally->body_bytes += length + 1;
    if (section && tally->sections_filled < kSectionSlots) [[unlikely]] {
      tally->sections[tally->sections_filled++] = static_cast<int32_t>(index + 1);
    }
  }
  scan->previous_end = at;
}

// The delimiter line being skipped ends at input offset `end`, where the
// next string begins, with `before` counted before it. (Only a block's end
// leaves the scan in a delimiter line, which the next block's scan clears.)
// kNoCr: no CR was counted since the string before it began, so the counts
// where the next one begins stay as they are.
template <ScanMode kMode, bool kNoCr = false>
[[gnu::always_inline]] inline void EndDelimiterLine(Scanner* scan, uint64_t end,
                                                    const CrCounts& before) {
  if constexpr (kMode == ScanMode::kCount) {
    scan->lines->spans[scan->lines->count++] = {scan->lines->line_start, end};
  }
  scan->text_begin = end;
  if (!kNoCr) scan->at_begin = before;
}

// Whether view.data[begin, end) holds no NUL; else notes where the first is.
inline bool NoNul(Scanner* scan, const InputWindow& view, size_t begin, size_t end) {
  const void* nul = memchr(view.data + begin, '\0', end - begin);
  if (nul == nullptr) return true;
  scan->nul_at = view.pos + static_cast<uint64_t>(static_cast<const char*>(nul) - view.data);
  return false;
}

// Skips the rest of a delimiter line from view.data[from], past the chunks
// read so far, which holds no string but may hold no NUL either, looking no
// further than `limit`. Returns the offset in view.data after its line end,
// `limit` when the line goes on past it, or SIZE_MAX at a NUL.
template <ScanMode kMode>
inline size_t SkipDelimiterLine(Scanner* scan, const InputWindow& view, size_t limit, size_t from) {
  const size_t nl = FindByte(view.data, from, limit, '\n');
  if (nl > from && !NoNul(scan, view, from, nl)) return SIZE_MAX;
  if (nl == limit) {
    scan->in_delimiter_line = true;
    return limit;
  }
  EndDelimiterLine<kMode>(scan, view.pos + nl + 1, scan->counted);
  return nl + 1;
}

// One chunk of a block, at view.data[at], its bytes in `bits`.
struct Chunk {
  size_t at;
  ChunkBits bits;
  uint64_t crlf;  // the CRs an LF follows
};

// The counts before bit n of the chunk, n at most 64.
[[gnu::always_inline]] inline CrCounts CountsBefore(const Scanner& scan, const Chunk& chunk,
                                                    unsigned n) {
  if (chunk.bits.cr == 0) return scan.counted;
  const uint64_t before = BitsBelow(n);
  return {scan.counted.crs + Ones(chunk.bits.cr & before),
          scan.counted.crlfs + Ones(chunk.crlf & before)};
}

// Counts the chunk's CRs, once it has been read.
[[gnu::always_inline]] inline void AddCounts(Scanner* scan, const Chunk& chunk) {
  if (chunk.bits.cr == 0) return;
  scan->counted.crs += Ones(chunk.bits.cr);
  scan->counted.crlfs += Ones(chunk.crlf);
}

// The separator lines that lie whole in a chunk: the delimiting character
// twice and a newline, at a line start. Only where the delimiting character
// makes them no other line (`plain`): with CR "\r\r\n" is a line of one CR,
// and with '-' "--" is a section marker line.
[[gnu::always_inline]] inline uint64_t WholeSeparators(const ChunkBits& bits, uint64_t line_starts,
                                                       bool plain) {
  if (!plain) return 0;
  return bits.delimiter & line_starts & bits.delimiter >> 1 & bits.newline >> 2;
}

// Reads the delimiter lines that start in a chunk, and their rest. Returns
// the offset in view.data to go on from: the chunk's end, or past a
// delimiter line that goes on beyond it (`limit` when it goes on past that
// too), or SIZE_MAX at a NUL. kHasCr says whether the chunk holds a CR, so
// that a chunk without one counts nothing at its strings' ends; kNoCr, that
// neither it nor the string it starts in does (what most chunks are), so
// that no string ending in it does.
template <bool kHasCr, bool kNoCr, ScanMode kMode>
[[gnu::always_inline]] inline size_t ScanChunk(Scanner* scan, const InputWindow& view, size_t limit,
                                               const Chunk& chunk, bool plain_separators) {
  const ChunkBits& bits = chunk.bits;
  const char* const p = view.data + chunk.at;
  const uint64_t pos = view.pos + chunk.at;
  if (bits.nul != 0) [[unlikely]] {
    scan->nul_at = pos + static_cast<uint64_t>(__builtin_ctzll(bits.nul));
    return SIZE_MAX;
  }
  const auto before = [&](unsigned n) {
    return kHasCr ? CountsBefore(*scan, chunk, n) : scan->counted;
  };
  const uint64_t line_starts = bits.newline << 1 | (p[-1] == '\n' ? 1 : 0);
  uint64_t candidates = bits.delimiter & line_starts;
  // A separator line is the most common delimiter line; its bits after the
  // first are no line starts, so the next candidate is past it.
  const uint64_t separators = WholeSeparators(bits, line_starts, plain_separators);
  const char delimiter = scan->delimiter;
  while (candidates != 0) {
    const auto k = static_cast<unsigned>(__builtin_ctzll(candidates));
    candidates &= candidates - 1;
    if (separators >> k & 1) {
      EndString<kMode, kNoCr>(scan, false, pos + k, before(k));
      EndDelimiterLine<kMode, kNoCr>(scan, pos + k + 3, before(k + 3));
      continue;
    }
    const size_t avail = view.n - chunk.at - k;
    if (!IsDelimiterLine(p + k, avail, delimiter)) continue;
    EndString<kMode, kNoCr>(scan, p[k + 1] == '-', pos + k, before(k));
    // The line ends at the first newline after its two characters, which may
    // lie in the next chunk, whose line starts then begin after it.
    const uint64_t line_ends = bits.newline & BitsAbove(k + 1);
    if (line_ends == 0) {
      // The rest of the line lies past the chunk, where its CRs count for
      // no string; most often it is just the newline after its two
      // characters, and the next chunk starts after it.
      if (kHasCr) AddCounts(scan, chunk);
      if (chunk.at + k + 2 < limit && p[k + 2] == '\n') {
        EndDelimiterLine<kMode, kNoCr>(scan, pos + k + 3, scan->counted);
        return chunk.at + k + 3;
      }
      return SkipDelimiterLine<kMode>(scan, view, limit, std::min(chunk.at + kChunkSize, limit));
    }
    const auto e = static_cast<unsigned>(__builtin_ctzll(line_ends));
    EndDelimiterLine<kMode, kNoCr>(scan, pos + e + 1, before(e + 1));
    candidates &= BitsAbove(e);
  }
  if (kHasCr) AddCounts(scan, chunk);
  return chunk.at + kChunkSize;
}

// Scans view.data[0, limit), going on from the previous block, whose last
// byte is view.data[-1]; view.data[limit, view.n) is only looked at. False
// at a NUL, whose offset is then in scan->nul_at.
template <NextChunkFunction kNextChunk, ScanMode kMode>
inline bool ScanLocally(Scanner* scan, const InputWindow& view, size_t limit) {
  size_t i = 0;  // bytes before this are read
  if (scan->in_delimiter_line) {
    scan->in_delimiter_line = false;
    i = SkipDelimiterLine<kMode>(scan, view, limit, 0);
    if (i == SIZE_MAX) return false;
    if (scan->in_delimiter_line) return true;
  }
  const Targets targets = MakeTargets(scan->delimiter);
  const bool plain_separators =
      scan->delimiter != '\r' && scan->delimiter != '-' && scan->delimiter != '\n';
  const char* const end = view.data + limit;
  while (i < limit) {
    Chunk chunk;
    const char* const at = kNextChunk(view.data + i, end, targets, &chunk.bits);
    if (at == end) break;
    chunk.at = static_cast<size_t>(at - view.data);
    chunk.crlf = 0;
    if (chunk.bits.cr == 0) {
      i = scan->at_begin.crs == scan->counted.crs
              ? ScanChunk<false, true, kMode>(scan, view, limit, chunk, plain_separators)
              : ScanChunk<false, false, kMode>(scan, view, limit, chunk, plain_separators);
    } else {
      // The byte after the chunk tells of its last CR, where it is at hand.
      const size_t size = std::min(kChunkSize, limit - chunk.at);
      const bool lf_next = chunk.at + size < view.n && at[size] == '\n';
      chunk.crlf = chunk.bits.cr & (chunk.bits.newline >> 1 | uint64_t{lf_next} << (size - 1));
      i = ScanChunk<true, false, kMode>(scan, view, limit, chunk, plain_separators);
    }
    if (i == SIZE_MAX) return false;
  }
  return true;
}

}  // namespace

}  // namespace strpack::pack

#endif  // STRPACK_PACK_SCANNER_H_
