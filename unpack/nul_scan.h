// Finding the NUL bytes of a block one after another, as strunpack does at
// the end of every body: 64 bytes at a time are compared into a mask of
// bits, from which the NULs are taken one by one, and stretches without one
// are passed over at once. A body costs a few instructions, not a search.

#ifndef STRPACK_UNPACK_NUL_SCAN_H_
#define STRPACK_UNPACK_NUL_SCAN_H_

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Whether the search uses AVX2: where the CPU has it, unless
// UseBaselineNulScan said otherwise. Chosen on the first call.
bool NulScanUsesAvx2();

// Makes the search use the baseline (true) or the best one (false): for
// tests, which check both on every machine.
void UseBaselineNulScan(bool baseline);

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

#if defined(__x86_64__)

inline uint64_t NulBits16(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
}

__attribute__((target("avx2"))) inline __m256i Load32(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline uint64_t NulBits32(__m256i x) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

// Whether any of 128 bytes is NUL: their least byte by byte is.
__attribute__((target("avx2"))) inline bool AnyNul128(const char* p) {
  const __m256i least = _mm256_min_epu8(_mm256_min_epu8(Load32(p), Load32(p + 32)),
                                        _mm256_min_epu8(Load32(p + 64), Load32(p + 96)));
  return NulBits32(least) != 0;
}

// Works on every x86-64 CPU.
[[maybe_unused]] inline const char* NextNulChunkBaseline(const char* p, const char* end,
                                                         uint64_t* bits) {
  for (; end - p >= static_cast<ptrdiff_t>(kNulChunk); p += kNulChunk) {
    *bits =
        NulBits16(p) | NulBits16(p + 16) << 16 | NulBits16(p + 32) << 32 | NulBits16(p + 48) << 48;
    if (*bits != 0) return p;
  }
  return TailChunk(p, end, bits);
}

[[maybe_unused]] __attribute__((target("avx2"))) inline const char* NextNulChunkAvx2(
    const char* p, const char* end, uint64_t* bits) {
  // The next body's end is most often within a few chunks; past them,
  // stretches of 128 bytes without a NUL are passed over at once.
  for (;;) {
    for (int near = 0; near < 3; near++, p += kNulChunk) {
      if (end - p < static_cast<ptrdiff_t>(kNulChunk)) return TailChunk(p, end, bits);
      *bits = NulBits32(Load32(p)) | NulBits32(Load32(p + 32)) << 32;
      if (*bits != 0) return p;
    }
    while (end - p >= static_cast<ptrdiff_t>(2 * kNulChunk) && !AnyNul128(p)) {
      p += 2 * kNulChunk;
    }
  }
}

#else  // not x86-64: no vector comparison here

[[maybe_unused]] inline const char* NextNulChunkBaseline(const char* p, const char* end,
                                                         uint64_t* bits) {
  for (; end - p >= static_cast<ptrdiff_t>(kNulChunk); p += kNulChunk) {
    if ((*bits = NulBitsOf(p, kNulChunk)) != 0) return p;
  }
  return TailChunk(p, end, bits);
}

[[maybe_unused]] inline const char* NextNulChunkAvx2(const char* p, const char* end,
                                                     uint64_t* bits) {
  return NextNulChunkBaseline(p, end, bits);
}

#endif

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

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_NUL_SCAN_H_
