// strunpack's vector code for x86-64: the NUL chunk searches (SSE2, which
// every such CPU has, and AVX2) and the AVX2 step of the walk that copies a
// body and finds its NUL in the same loads. Included only by the kernels'
// own files; in a namespace of each file's own, since GCC does not merge the
// copies of a function built for a given target as it does other inline
// functions.

#ifndef STRPACK_UNPACK_KERNELS_X86_H_
#define STRPACK_UNPACK_KERNELS_X86_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "unpack/nul_scan.h"

namespace strpack::unpack {
namespace {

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

[[maybe_unused]] inline const char* NextNulChunkSse2(const char* p, const char* end,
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

// The steps of the copying walk: each stores the bytes at p to dst and
// returns their NULs as bits. The first takes 32 bytes, as many bodies are
// shorter; the next ones 64.
struct CopyStepsAvx2 {
  static constexpr size_t kFirstBytes = 32;
  static constexpr size_t kBytes = 64;
  __attribute__((target("avx2"))) static uint64_t First(const char* p, char* dst) {
    const __m256i x = Load32(p);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), x);
    return static_cast<uint32_t>(NulBits32(x));
  }
  __attribute__((target("avx2"))) static uint64_t Next(const char* p, char* dst) {
    const __m256i low = Load32(p), high = Load32(p + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), high);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nul_low = _mm256_cmpeq_epi8(low, zero), nul_high = _mm256_cmpeq_epi8(high, zero);
    const __m256i any = _mm256_or_si256(nul_low, nul_high);
    if (_mm256_testz_si256(any, any)) return 0;
    return static_cast<uint32_t>(_mm256_movemask_epi8(nul_low)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(nul_high))} << 32;
  }
};

}  // namespace
}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_KERNELS_X86_H_
