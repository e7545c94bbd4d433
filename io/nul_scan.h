// Finding the NUL bytes of a block one after another, as strunpack does at
// the end of every body: after a short body the 64 bytes that follow its NUL
// are compared once into a mask of bits and the next NULs taken from it, so
// that many short bodies cost a few instructions each rather than a search
// each; longer bodies are searched.

#ifndef STRPACK_IO_NUL_SCAN_H_
#define STRPACK_IO_NUL_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace strpack {

// The bytes compared at once.
constexpr size_t kNulChunk = 64;

// A body shorter than this is taken for one of many short ones: the bytes
// after its NUL are compared at once. On longer bodies the scan costs more
// than a plain search (strunpack on bodies of 20 to 450 bytes: 2.66 M
// instructions against 2.49 M), so a caller keeps it for short ones.
constexpr ptrdiff_t kShortBody = 16;

// The NULs among p[0, n), n at most kNulChunk, as bits (bit i for p[i]).
inline uint64_t NulBitsOf(const char* p, size_t n) {
  uint64_t bits = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '\0') bits |= uint64_t{1} << i;
  }
  return bits;
}

// The same for kNulChunk bytes.
inline uint64_t NulBits(const char* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  uint64_t bits = 0;
  for (int i = 0; i < 4; i++) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bits |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)))}
            << (16 * i);
  }
  return bits;
#else
  return NulBitsOf(p, kNulChunk);
#endif
}

// Walks the NULs of [begin, end) in order. Reads no byte outside it.
struct NulScan {
  const char* chunk;    // `bits` holds the NULs not yet taken of [chunk, covered)
  const char* covered;  // and the search goes on from here
  const char* end;
  uint64_t bits;
};

inline NulScan StartNulScan(const char* begin, const char* end) {
  return NulScan{begin, begin, end, 0};
}

// The next NUL, or scan->end when there is none. memchr finds it, unless the
// mask of the bytes after the previous one holds it: a body that is short
// is often followed by more, and then the kNulChunk bytes after its NUL are
// compared at once.
inline const char* NextNul(NulScan* scan) {
  if (scan->bits != 0) {
    const char* const p = scan->chunk + __builtin_ctzll(scan->bits);
    scan->bits &= scan->bits - 1;
    return p;
  }
  const char* const from = scan->covered;
  if (from >= scan->end) return scan->end;
  const void* const hit = memchr(from, '\0', static_cast<size_t>(scan->end - from));
  if (hit == nullptr) {
    scan->covered = scan->end;
    return scan->end;
  }
  const char* const p = static_cast<const char*>(hit);
  scan->covered = p + 1;
  if (p - from < kShortBody) {
    const auto left = static_cast<size_t>(scan->end - scan->covered);
    scan->chunk = scan->covered;
    scan->bits = left >= kNulChunk ? NulBits(scan->chunk) : NulBitsOf(scan->chunk, left);
    scan->covered += left >= kNulChunk ? kNulChunk : left;
  }
  return p;
}

}  // namespace strpack

#endif  // STRPACK_IO_NUL_SCAN_H_
