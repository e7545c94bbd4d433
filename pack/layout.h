// What strpack's counting pass hands on to the writing pass and the index:
// the Tally of the whole input and the Layout of where each string's text
// lies, and the cursor that walks the layout back.

#ifndef STRPACK_PACK_LAYOUT_H_
#define STRPACK_PACK_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/header.h"
#include "pack/block_hash.h"
#include "pack/varint.h"

namespace strpack::pack {

// What the counting pass found of the whole input. Lengths, sections and the
// size are kept for at most kMaxStrings strings: an input with more is
// refused.
struct Tally {
  uint64_t strings = 0;
  uint64_t longest = 0;
  uint64_t shortest = 0;
  int sections_filled = 0;
  int32_t sections[kSectionSlots] = {0, 0, 0};
  uint64_t body_bytes = 0;  // the string bodies with their NULs
  uint64_t input_size = 0;
};

// The size of the data file that the tally describes.
inline uint64_t DataFileSize(const Tally& tally) {
  return BodiesOffset(tally.strings) + tally.body_bytes;
}

// Where each string's text lies in the input: for each string, in order, the
// bytes from the end of the previous string's text (the delimiter line
// between them) to its own text, doubled plus one where the text holds a CR,
// and then, only where it holds one, the number of CR LF pairs in it (each
// one byte in the data file). The numbers are variable-length
// (pack/varint.h), so most strings take one byte and many short strings
// touch few pages.
// Beside them, for the offset table, where each string's body starts among
// the bodies (the bodies before it with their NULs), which also gives each
// body's length, and so, with the CR LF pairs, its text's.
// And the hashes of the blocks read, by which the writing pass knows that it
// reads the same bytes.
// Where the input is held whole (Input::held), the counting pass copies each
// string's body as it finds its end, and the writing pass writes them out as
// they are: the numbers are then not made.
struct Layout {
  std::unique_ptr<uint8_t[]> bytes;  // kLayoutCapacity bytes
  size_t used = 0;
  std::unique_ptr<uint32_t[]> starts;  // kMaxStrings entries
  BlockHashes hashes;
  std::unique_ptr<char[]> bodies;  // Tally::body_bytes, for a held input
};

// The most numbers the layout holds for one string, and so its size.
constexpr size_t kMaxLengthsPerString = 2;
constexpr size_t kLayoutCapacity = kMaxStrings * kMaxLengthsPerString * kMaxVarintBytes;

// Where the text of one string lies in the input: [begin, end).
struct TextSpan {
  uint64_t begin;
  uint64_t end;
  bool has_cr;    // whether the text holds a CR
  uint64_t crlf;  // CR LF pairs in it, each one byte in the data file
};

// The length of a string in the data file.
inline uint64_t StringLength(const TextSpan& span) { return span.end - span.begin - span.crlf; }

// Copies a text that holds a CR, `size` bytes at `src`, to `dst` as its body
// without the NUL: each CR that an LF follows is left out, where the LF may
// be the byte after the text, read where it lies before `readable`. The runs
// between them go as one copy each. Returns the body's length.
inline size_t CopyTextWithCr(const char* src, size_t size, const char* readable, char* dst) {
  const char* const end = src + size;
  char* const start = dst;
  while (src < end) {
    const void* const found = memchr(src, '\r', static_cast<size_t>(end - src));
    const char* const cr = found != nullptr ? static_cast<const char*>(found) : end;
    const bool crlf = cr < end && cr + 1 < readable && cr[1] == '\n';
    // The run, and the CR where no LF follows it.
    const size_t run = static_cast<size_t>(cr - src) + (cr < end && !crlf ? 1 : 0);
    memcpy(dst, src, run);
    dst += run;
    src = cr + 1;
  }
  return static_cast<size_t>(dst - start);
}

// Walks the layout from the first string on.
struct LayoutCursor {
  const uint8_t* next;
  const uint32_t* starts;  // the layout's
  uint64_t count;          // of strings
  uint64_t body_bytes;     // of all bodies with their NULs
  uint64_t index = 0;      // of the next string
  uint64_t end = 0;        // of the previous string's text
};

// The cursor at the first string of what the counting pass found.
inline LayoutCursor StartLayout(const Layout& layout, const Tally& tally) {
  return LayoutCursor{layout.bytes.get(), layout.starts.get(), tally.strings, tally.body_bytes};
}

// Where the next string's text lies; moves the cursor past it.
// REQUIRES: cursor->index < cursor->count.
inline TextSpan NextText(LayoutCursor* cursor) {
  uint64_t gap, crlf = 0;
  const uint8_t* p = DecodeVarint(cursor->next, &gap);
  const bool has_cr = (gap & 1) != 0;
  if (has_cr) p = DecodeVarint(p, &crlf);
  cursor->next = p;
  const uint64_t i = cursor->index++;
  const uint64_t body_end = i + 1 < cursor->count ? cursor->starts[i + 1] : cursor->body_bytes;
  const uint64_t length = body_end - cursor->starts[i] - 1;
  const uint64_t begin = cursor->end + (gap >> 1);
  cursor->end = begin + length + crlf;
  return {begin, cursor->end, has_cr, crlf};
}

}  // namespace strpack::pack

#endif  // STRPACK_PACK_LAYOUT_H_
