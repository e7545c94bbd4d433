#include "pack/search.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace strpack::pack {

namespace {

inline bool IsNeedle(char c, Needles n) { return c == n.a || c == n.b || c == n.c; }

const char* FindBytewise(const char* p, const char* end, Needles needles) {
  while (p < end && !IsNeedle(*p, needles)) p++;
  return p;
}

const char* FindAnyFirstCall(const char* p, const char* end, Needles needles);

}  // namespace

FindFunction g_find_any = FindAnyFirstCall;

#if defined(__x86_64__)

namespace {

// The needles' positions among the 16 bytes at p, as bits.
inline unsigned Matches16(const char* p, __m128i a, __m128i b, __m128i c) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                                   _mm_cmpeq_epi8(x, c));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

}  // namespace

const char* FindAnyBaseline(const char* p, const char* end, Needles needles) {
  const __m128i a = _mm_set1_epi8(needles.a), b = _mm_set1_epi8(needles.b),
                c = _mm_set1_epi8(needles.c);
  while (end - p >= 64) {
    const unsigned m0 = Matches16(p, a, b, c), m1 = Matches16(p + 16, a, b, c),
                   m2 = Matches16(p + 32, a, b, c), m3 = Matches16(p + 48, a, b, c);
    const uint64_t all = m0 | uint64_t{m1} << 16 | uint64_t{m2} << 32 | uint64_t{m3} << 48;
    if (all != 0) return p + __builtin_ctzll(all);
    p += 64;
  }
  while (end - p >= 16) {
    const unsigned m = Matches16(p, a, b, c);
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
  return FindBytewise(p, end, needles);
}

namespace {

__attribute__((target("avx2"))) inline __m256i Hits32(const char* p, __m256i a, __m256i b,
                                                      __m256i c) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                         _mm256_cmpeq_epi8(x, c));
}

__attribute__((target("avx2"))) inline uint64_t Bits64(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

}  // namespace

__attribute__((target("avx2"))) const char* FindAnyAvx2(const char* p, const char* end,
                                                        Needles needles) {
  const __m256i a = _mm256_set1_epi8(needles.a), b = _mm256_set1_epi8(needles.b),
                c = _mm256_set1_epi8(needles.c);
  // 128 bytes a step, tested at once; most steps find nothing.
  while (end - p >= 128) {
    const __m256i h0 = Hits32(p, a, b, c), h1 = Hits32(p + 32, a, b, c),
                  h2 = Hits32(p + 64, a, b, c), h3 = Hits32(p + 96, a, b, c);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
    if (!_mm256_testz_si256(any, any)) {
      const uint64_t low = Bits64(h0, h1);
      if (low != 0) return p + __builtin_ctzll(low);
      return p + 64 + __builtin_ctzll(Bits64(h2, h3));
    }
    p += 128;
  }
  while (end - p >= 32) {
    const unsigned m = static_cast<uint32_t>(_mm256_movemask_epi8(Hits32(p, a, b, c)));
    if (m != 0) return p + __builtin_ctz(m);
    p += 32;
  }
  return FindAnyBaseline(p, end, needles);
}

bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

#else  // not x86-64: no vector search here

const char* FindAnyBaseline(const char* p, const char* end, Needles needles) {
  return FindBytewise(p, end, needles);
}

const char* FindAnyAvx2(const char* p, const char* end, Needles needles) {
  return FindBytewise(p, end, needles);
}

bool CpuHasAvx2() { return false; }

#endif

void UseBaselineSearch(bool baseline) {
  g_find_any = baseline || !CpuHasAvx2() ? FindAnyBaseline : FindAnyAvx2;
}

namespace {

const char* FindAnyFirstCall(const char* p, const char* end, Needles needles) {
  UseBaselineSearch(false);
  return g_find_any(p, end, needles);
}

}  // namespace

}  // namespace strpack::pack
