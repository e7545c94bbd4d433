#include "pack/search.h"

#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace strpack::pack {

namespace {

inline bool IsNeedle(char c, const Needles& n) { return c == n.a || c == n.b || c == n.c; }

const char* FirstCall(const char* p, const char* end, const Needles& needles, uint64_t* hits);

// The needles' positions among the fewer than kChunkSize bytes of [p, end).
uint64_t TailHits(const char* p, const char* end, const Needles& needles) {
  uint64_t hits = 0;
  for (unsigned i = 0; p + i < end; i++) {
    if (IsNeedle(p[i], needles)) hits |= uint64_t{1} << i;
  }
  return hits;
}

// The last, short chunk.
const char* TailChunk(const char* p, const char* end, const Needles& needles, uint64_t* hits) {
  *hits = TailHits(p, end, needles);
  return *hits != 0 ? p : end;
}

}  // namespace

ChunkFunction g_next_chunk = FirstCall;

Needles MakeNeedles(char a, char b, char c) {
  Needles needles{a, b, c, true, {}};
  for (uint8_t& entry : needles.table) entry = 0x80;
  for (const char needle : {a, b, c}) {
    const auto u = static_cast<uint8_t>(needle);
    uint8_t* const entry = &needles.table[u & 0x0F];
    if (u > 0x7F || (*entry != 0x80 && *entry != u)) needles.by_table = false;
    *entry = u;
  }
  return needles;
}

#if defined(__x86_64__)

namespace {

inline uint64_t Hits16(const char* p, __m128i a, __m128i b, __m128i c) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                                   _mm_cmpeq_epi8(x, c));
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

__attribute__((target("avx2"))) inline uint64_t Bits64(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

}  // namespace

const char* NextChunkBaseline(const char* p, const char* end, const Needles& needles,
                              uint64_t* hits) {
  const __m128i a = _mm_set1_epi8(needles.a), b = _mm_set1_epi8(needles.b),
                c = _mm_set1_epi8(needles.c);
  for (; end - p >= static_cast<ptrdiff_t>(kChunkSize); p += kChunkSize) {
    const uint64_t found = Hits16(p, a, b, c) | Hits16(p + 16, a, b, c) << 16 |
                           Hits16(p + 32, a, b, c) << 32 | Hits16(p + 48, a, b, c) << 48;
    if (found != 0) {
      *hits = found;
      return p;
    }
  }
  return TailChunk(p, end, needles, hits);
}

namespace {

// The needles among 32 bytes, as bytes of all ones: by three comparisons...
struct CompareEach {
  __m256i a, b, c;
  __attribute__((target("avx2"))) __m256i operator()(const char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                           _mm256_cmpeq_epi8(x, c));
  }
};

// ...or by one lookup of the needle that has each byte's low four bits (a
// byte above 0x7F looks up 0, and is no needle).
struct LookUp {
  __m256i table;
  __attribute__((target("avx2"))) __m256i operator()(const char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_cmpeq_epi8(x, _mm256_shuffle_epi8(table, x));
  }
};

template <class Match>
__attribute__((target("avx2"))) inline const char* NextChunkWith(const Match& match,
                                                                 const char* p, const char* end,
                                                                 const Needles& needles,
                                                                 uint64_t* hits) {
  // Where needles are far apart, two chunks at a time are passed over with
  // one test.
  for (; end - p >= static_cast<ptrdiff_t>(2 * kChunkSize); p += 2 * kChunkSize) {
    const __m256i h0 = match(p), h1 = match(p + 32), h2 = match(p + 64), h3 = match(p + 96);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
    if (_mm256_testz_si256(any, any)) continue;
    const uint64_t first = Bits64(h0, h1);
    *hits = first != 0 ? first : Bits64(h2, h3);
    return first != 0 ? p : p + kChunkSize;
  }
  for (; end - p >= static_cast<ptrdiff_t>(kChunkSize); p += kChunkSize) {
    const uint64_t found = Bits64(match(p), match(p + 32));
    if (found != 0) {
      *hits = found;
      return p;
    }
  }
  return TailChunk(p, end, needles, hits);
}

}  // namespace

__attribute__((target("avx2"))) const char* NextChunkAvx2(const char* p, const char* end,
                                                          const Needles& needles,
                                                          uint64_t* hits) {
  if (needles.by_table) {
    const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(needles.table));
    return NextChunkWith(LookUp{_mm256_broadcastsi128_si256(table)}, p, end, needles, hits);
  }
  return NextChunkWith(CompareEach{_mm256_set1_epi8(needles.a), _mm256_set1_epi8(needles.b),
                                   _mm256_set1_epi8(needles.c)},
                       p, end, needles, hits);
}

bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

#else  // not x86-64: no vector comparison here

const char* NextChunkBaseline(const char* p, const char* end, const Needles& needles,
                              uint64_t* hits) {
  for (; end - p >= static_cast<ptrdiff_t>(kChunkSize); p += kChunkSize) {
    if ((*hits = TailHits(p, p + kChunkSize, needles)) != 0) return p;
  }
  return TailChunk(p, end, needles, hits);
}

const char* NextChunkAvx2(const char* p, const char* end, const Needles& needles,
                          uint64_t* hits) {
  return NextChunkBaseline(p, end, needles, hits);
}

bool CpuHasAvx2() { return false; }

#endif

void UseBaselineSearch(bool baseline) {
  g_next_chunk = baseline || !CpuHasAvx2() ? NextChunkBaseline : NextChunkAvx2;
}

namespace {

const char* FirstCall(const char* p, const char* end, const Needles& needles, uint64_t* hits) {
  UseBaselineSearch(false);
  return g_next_chunk(p, end, needles, hits);
}

}  // namespace

}  // namespace strpack::pack
