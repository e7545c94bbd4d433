// Finding the NUL bytes of a block one after another, as strunpack does at
// the end of every body: 64 bytes at a time are compared into a mask of
// bits, from which the NULs are taken one by one, and stretches without one
// are passed over at once. A body costs a few instructions, not a search.
// The chunk searches themselves are kernels (unpack/kernels*.h); this is the
// walk over what they find, and the search of a CPU without vectors.

#ifndef STRPACK_UNPACK_NUL_SCAN_H_
#define STRPACK_UNPACK_NUL_SCAN_H_

#include <cstddef>
#include <cstdint>

namespace strpack::unpack {

// The bytes compared at once.
constexpr size_t kNulChunk = 64;

// The chunk searches: each finds the first chunk of kNulChunk bytes, from p
// on in steps of kNulChunk, that holds a NUL (the last one may be shorter,
// ending at `end`), and returns its start with its NULs as bits (bit i for
// chunk[i]) in *bits, or `end` when there is none. They read no byte
// outside [p, end). Inline, for strunpack's copy loop to take in; in a
// namespace of each file's own, since GCC does not merge the copies of a
// function built for a given target as it does other inline functions.
using NulChunkFunction = const char* (*)(const char* p, const char* end, uint64_t* bits);

namespace {

// The NULs among p[0, n), n at most kNulChunk, one byte at a time.
inline uint64_t NulBitsOf(const char* p, size_t n) {
  uint64_t bits = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\0') bits |= uint64_t{1} << i;
  }
  return bits;
}

// The last, short chunk.
inline const char* TailChunk(const char* p, const char* end, uint64_t* bits) {
  *bits = NulBitsOf(p, static_cast<size_t>(end - p));
  return *bits != 0 ? p : end;
}

// The search of a CPU without vector comparisons.
[[maybe_unused]] inline const char* NextNulChunkPortable(const char* p, const char* end,
                                                         uint64_t* bits) {
  for (; end - p >= static_cast<ptrdiff_t>(kNulChunk); p += kNulChunk) {
    if ((*bits = NulBitsOf(p, kNulChunk)) != 0) return p;
  }
  return TailChunk(p, end, bits);
}

}  // namespace

// Walks the NULs of [begin, end) in order, with the search kNext. Reads no
// byte outside it.
template <NulChunkFunction kNext>
struct NulScan {
  const char* chunk;  // `bits` holds the NULs not yet taken of the chunk here
  const char* end;
  uint64_t bits;
};

template <NulChunkFunction kNext>
inline NulScan<kNext> StartNulScan(const char* begin, const char* end) {
  NulScan<kNext> scan{begin, end, 0};
  scan.chunk = kNext(begin, end, &scan.bits);
  return scan;
}

// The next NUL, or scan->end when there is none.
template <NulChunkFunction kNext>
[[gnu::always_inline]] inline const char* NextNul(NulScan<kNext>* scan) {
  if (scan->bits == 0) {
    if (scan->end - scan->chunk <= static_cast<ptrdiff_t>(kNulChunk)) {
      scan->chunk = scan->end;
      return scan->end;
    }
    scan->chunk = kNext(scan->chunk + kNulChunk, scan->end, &scan->bits);
    if (scan->bits == 0) return scan->end;
  }
  const char* const p = scan->chunk + __builtin_ctzll(scan->bits);
  scan->bits &= scan->bits - 1;
  return p;
}

// The first NUL of [p, end), or end, with the search kNext.
template <NulChunkFunction kNext>
[[gnu::always_inline]] inline const char* FirstNul(const char* p, const char* end) {
  uint64_t bits = 0;
  const char* const chunk = kNext(p, end, &bits);
  return bits == 0 ? end : chunk + __builtin_ctzll(bits);
}

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_NUL_SCAN_H_
