// strunpack's copy of the bodies of one block to the output, a delimiter
// line after each NUL but the count-th: the loops that the kernels
// (unpack/kernels*) build with their searches and steps.

#ifndef STRPACK_UNPACK_BODY_COPY_H_
#define STRPACK_UNPACK_BODY_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/header.h"
#include "io/output.h"
#include "unpack/nul_scan.h"

namespace strpack::unpack {

// Where the copy of the bodies stands.
struct BodyCopy {
  const Header* header;
  SectionStarts starts;  // of *header
  Output* out;
  uint64_t terminators = 0;  // NULs met so far
  int section = 0;           // the next of starts to meet
  // The terminator count after which that one comes, as a number that no
  // count reaches where none is left or it names no string; one comparison
  // a body then tells a section marker line from a separator line.
  uint64_t next_marker = 0;
};

// The bytes of a block whose bodies a copy takes: data[begin, n) of the
// block's `size` bytes, which a fixed-size move may read up to.
struct BlockWindow {
  const char* data;
  size_t size;
  size_t begin;
  size_t n;
};

// The lines written between two strings: a separator line, or a section
// marker line where a recorded section starts with the next string. Each is
// kLineSize bytes, moved as four with the NUL after it. Pointers to the
// literals, which the compiler stores as one immediate in the loops, where
// it loads an array's bytes.
constexpr const char* kSeparatorLine = "%%\n";
constexpr const char* kSectionMarkerLine = "%-\n";
constexpr size_t kLineSize = 3;
static_assert(std::char_traits<char>::length(kSeparatorLine) == kLineSize &&
              std::char_traits<char>::length(kSectionMarkerLine) == kLineSize);

// Where starts.start[copy->section] puts the next section marker line.
inline uint64_t NextMarker(const BodyCopy& copy) {
  return copy.section < copy.starts.count ? copy.starts.start[copy.section] : UINT64_MAX;
}

// The loops, in a namespace of each file's own: they are built into each
// kernel with its target.
namespace {

// What follows the last body: no line, as four bytes, like the lines.
constexpr char kNothingAfterLast[4] = {};

// The line written after the k-th terminator (counting from 1) unless it is
// the last: a section marker line where a recorded section starts with the
// next string, a separator line otherwise.
inline const char* DelimiterAfter(BodyCopy* copy, uint64_t k) {
  if (k == copy->next_marker) [[unlikely]] {
    copy->section++;
    copy->next_marker = NextMarker(*copy);
    return kSectionMarkerLine;
  }
  return kSeparatorLine;
}

// Appends a body of `size` bytes and the `line_size` bytes of `line` (a
// delimiter line, or none after the last body): the body as kShortMove
// bytes at once where `short_move` (the caller has checked that they are
// readable; MoveText's rule), else as its own length, then four bytes of the
// line. REQUIRES: the output has room for the move and the four bytes; what
// the moves put beyond the line is overwritten by what comes next, or never
// written.
[[gnu::always_inline]] inline void AppendBody(const char* body, size_t size, bool short_move,
                                              const char* line, size_t line_size, Output* out) {
  char* const dst = OutputSpace(out);
  memcpy(dst, body, short_move ? kShortMove : size);
  memcpy(dst + size, line, 4);  // the line and the NUL after it
  AdvanceOutput(out, size + line_size);
}

// Appends the body [p, nul) and the line after it, counting its terminator.
[[gnu::always_inline]] inline bool CopyBody(BodyCopy* copy, const char* p, const char* nul,
                                            uintptr_t short_end, std::string* err) {
  Output* const out = copy->out;
  const size_t size = static_cast<size_t>(nul - p);
  const uint64_t k = ++copy->terminators;
  const bool last = k == copy->header->count;
  const char* const line = last ? kNothingAfterLast : DelimiterAfter(copy, k);
  const size_t line_size = last ? 0 : kLineSize;
  if (size <= kShortMove && reinterpret_cast<uintptr_t>(p) <= short_end &&
      OutputRoom(*out) >= kShortMove + 4) {
    AppendBody(p, size, true, line, line_size, out);
  } else if (size < kInPlaceMin && OutputRoom(*out) >= size + 4) {
    AppendBody(p, size, false, line, line_size, out);
  } else if (!WriteBlockPiece(out, p, size, err) || !WriteOutput(out, line, line_size, err)) {
    return false;
  }
  return true;
}

// The terminator count after `k` at which the body loop must leave the
// copy to CopyBody: the last body's, or the one a section marker line
// follows, whichever comes first; UINT64_MAX where neither is left.
inline uint64_t NextStop(const BodyCopy& copy, uint64_t k) {
  const uint64_t last = copy.header->count > k ? copy.header->count : UINT64_MAX;
  return copy.next_marker > k && copy.next_marker < last ? copy.next_marker : last;
}

// The most bytes that the body loop may have added to the output from
// OutputSpace on for any body under kInPlaceMin bytes to fit, with a
// fixed-size move and the line's four bytes; negative where none may.
inline ptrdiff_t LoopRoom(const Output& out) {
  return static_cast<ptrdiff_t>(OutputRoom(out)) -
         static_cast<ptrdiff_t>(kInPlaceMin + kShortMove + 4);
}

// Copies the bodies of the window to the output, counting terminators,
// their NULs found by one NulScan over the window with the search kNext.
// The output may hold pieces of the block until it is flushed.
template <NulChunkFunction kNext>
[[gnu::always_inline]] inline bool CopyBlockWith(BodyCopy* copy, const BlockWindow& window,
                                                 std::string* err) {
  const char* p = window.data + window.begin;
  const char* const end = window.data + window.n;
  const uintptr_t short_end = reinterpret_cast<uintptr_t>(window.data) + window.size - kShortMove;
  NulScan<kNext> nuls = StartNulScan<kNext>(p, end);
  Output* const out = copy->out;
  // The bodies that a separator line follows, under kInPlaceMin bytes, go
  // in a loop of their own on locals: the stores into the output's buffer
  // could change the copy and the output, for all the compiler knows, and it
  // would read them again after each body. The others, and those within
  // kInPlaceMin bytes and a move's of the buffer's end, take CopyBody.
  char* start = OutputSpace(out);
  char* dst = start;
  ptrdiff_t room = LoopRoom(*out);
  uint64_t k = copy->terminators;
  uint64_t stop = NextStop(*copy, k);
  for (const char* nul; (nul = NextNul(&nuls)) != end; p = nul + 1) {
    const auto size = static_cast<size_t>(nul - p);
    if (++k == stop || size >= kInPlaceMin || dst - start > room) [[unlikely]] {
      AdvanceOutput(out, static_cast<size_t>(dst - start));
      copy->terminators = k - 1;
      if (!CopyBody(copy, p, nul, short_end, err)) return false;
      stop = NextStop(*copy, k);
      start = OutputSpace(out);
      dst = start;
      room = LoopRoom(*out);
      continue;
    }
    MoveText(dst, p, size, short_end);
    memcpy(dst + size, kSeparatorLine, 4);  // the line and the NUL after it
    dst += size + kLineSize;
  }
  AdvanceOutput(out, static_cast<size_t>(dst - start));
  copy->terminators = k;
  return p == end || WriteBlockPiece(out, p, static_cast<size_t>(end - p), err);
}

// The most bytes the copying walk reads and stores for one body: a body
// that has no NUL in them is long, and goes in place through CopyBody.
constexpr size_t kWalkMost = kInPlaceMin;

// The most bytes that the walk may have added to the output from
// OutputSpace on for the next body to fit, with its stores and the line's
// four bytes; negative where none may.
inline ptrdiff_t WalkRoom(const Output& out) {
  return static_cast<ptrdiff_t>(OutputRoom(out)) - static_cast<ptrdiff_t>(kWalkMost + 4);
}

// Copies the bodies of the window as CopyBlockWith does, each
// body copied and its NUL found in the same loads (the steps of Steps, from
// the kernels: First of Steps::kFirstBytes bytes, then Next of
// Steps::kBytes), so that a body costs a step for each Steps::kBytes of it.
// A long body, a body whose stores would not fit the output's buffer, and
// the last kWalkMost bytes of the window go the way CopyBlockWith takes
// them, with the search kNext.
template <class Steps, NulChunkFunction kNext>
[[gnu::always_inline]] inline bool CopyBlockWalking(BodyCopy* copy, const BlockWindow& window,
                                                    std::string* err) {
  static_assert(Steps::kFirstBytes + Steps::kBytes <= kWalkMost);
  const char* p = window.data + window.begin;
  const char* const end = window.data + window.n;
  const uintptr_t short_end = reinterpret_cast<uintptr_t>(window.data) + window.size - kShortMove;
  Output* const out = copy->out;
  while (end - p >= static_cast<ptrdiff_t>(kWalkMost)) {
    // As in CopyBlockWith, the loop works on locals.
    char* const start = OutputSpace(out);
    char* dst = start;
    const ptrdiff_t room = WalkRoom(*out);
    uint64_t k = copy->terminators;
    uint64_t stop = NextStop(*copy, k);
    bool walked = true;  // false: the body at p is long, with no NUL before walked_to
    const char* walked_to = nullptr;
    while (end - p >= static_cast<ptrdiff_t>(kWalkMost) && dst - start <= room) {
      size_t size = 0;
      uint64_t nuls = Steps::First(p, dst);
      if (nuls == 0) {
        size = Steps::kFirstBytes;
        while ((nuls = Steps::Next(p + size, dst + size)) == 0) {
          size += Steps::kBytes;
          if (size + Steps::kBytes > kWalkMost) break;
        }
      }
      if (nuls == 0) {
        walked = false;
        walked_to = p + size;
        break;
      }
      size += static_cast<size_t>(__builtin_ctzll(nuls));
      p += size + 1;
      dst += size;
      if (++k == stop) [[unlikely]] {
        // The last body, or one a section marker line follows.
        const bool last = k == copy->header->count;
        memcpy(dst, last ? kNothingAfterLast : DelimiterAfter(copy, k), 4);
        dst += last ? 0 : kLineSize;
        stop = NextStop(*copy, k);
        continue;
      }
      memcpy(dst, kSeparatorLine, 4);  // the line and the NUL after it
      dst += kLineSize;
    }
    AdvanceOutput(out, static_cast<size_t>(dst - start));
    copy->terminators = k;
    if (walked && end - p < static_cast<ptrdiff_t>(kWalkMost)) break;
    // A long body, or the output's buffer near its end.
    const char* const nul = FirstNul<kNext>(walked ? p : walked_to, end);
    if (nul == end) break;
    if (!CopyBody(copy, p, nul, short_end, err)) return false;
    p = nul + 1;
  }
  const BlockWindow rest = {window.data, window.size, static_cast<size_t>(p - window.data),
                            window.n};
  return CopyBlockWith<kNext>(copy, rest, err);
}

}  // namespace

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_BODY_COPY_H_
