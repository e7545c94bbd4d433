// Finding the bytes that strpack's counting pass acts on: the delimiting
// character, the newline before it, CR and NUL. Each 64 bytes are compared
// once with all of them into masks of bits; chunks that hold none of the
// delimiting character, CR and NUL are passed over at once, and in the
// others the pass reads what it needs from the masks, so that an ordinary
// line end or a CR LF pair costs no step of its own.

#ifndef STRPACK_PACK_SEARCH_H_
#define STRPACK_PACK_SEARCH_H_

#include <cstddef>
#include <cstdint>

namespace strpack::pack {

// The bytes compared at once.
constexpr size_t kChunkSize = 64;

// What the search looks for, made by MakeTargets.
struct Targets {
  char delimiter;
  // Where the delimiting character, CR and NUL differ in their low four bits
  // (and so the delimiter is not above 0x7F), `table` holds, at each low four
  // bits, the one that has them, or 0x80: a byte is one of the three exactly
  // when it equals the entry of its low four bits, which takes one table
  // lookup and one comparison for 32 bytes.
  bool by_table;
  alignas(16) uint8_t table[16];
};

Targets MakeTargets(char delimiter);

// The bytes of one chunk as bits, bit i for chunk[i]; bytes past the end of
// the range searched are 0 in all of them.
struct ChunkBits {
  uint64_t newline;
  uint64_t delimiter;
  uint64_t cr;
  uint64_t nul;
};

// The bits of the n bytes at p, n at most kChunkSize, one byte at a time.
inline ChunkBits BitsOf(const char* p, size_t n, char delimiter) {
  ChunkBits bits{0, 0, 0, 0};
  for (size_t i = 0; i < n; i++) {
    const uint64_t bit = uint64_t{1} << i;
    if (p[i] == '\n') bits.newline |= bit;
    if (p[i] == delimiter) bits.delimiter |= bit;
    if (p[i] == '\r') bits.cr |= bit;
    if (p[i] == '\0') bits.nul |= bit;
  }
  return bits;
}

inline bool AnyTarget(const ChunkBits& bits) { return (bits.delimiter | bits.cr | bits.nul) != 0; }

// The last, short chunk.
inline const char* TailChunk(const char* p, const char* end, const Targets& targets,
                             ChunkBits* bits) {
  *bits = BitsOf(p, static_cast<size_t>(end - p), targets.delimiter);
  return AnyTarget(*bits) ? p : end;
}

// The searches (NextChunkFunction): each finds the first chunk of
// kChunkSize bytes, from p on in steps of kChunkSize, that holds the
// delimiting character, CR or NUL (the last one may be shorter, ending at
// `end`), returns its start and fills *bits for it; returns `end` when there
// is none. Inline, for the counting pass's loop to take in; the vector ones
// are kernels (pack/kernels_x86.h).
using NextChunkFunction = const char* (*)(const char* p, const char* end, const Targets& targets,
                                          ChunkBits* bits);

// In a namespace of each file's own: GCC does not merge the copies of a
// function built for a given target, as it does other inline functions.
namespace {

// The search of a CPU without vector comparisons.
[[maybe_unused]] inline const char* NextChunkPortable(const char* p, const char* end,
                                                      const Targets& targets, ChunkBits* bits) {
  for (; end - p >= static_cast<ptrdiff_t>(kChunkSize); p += kChunkSize) {
    *bits = BitsOf(p, kChunkSize, targets.delimiter);
    if (AnyTarget(*bits)) return p;
  }
  return TailChunk(p, end, targets, bits);
}

}  // namespace

}  // namespace strpack::pack

#endif  // STRPACK_PACK_SEARCH_H_
