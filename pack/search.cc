#include "pack/search.h"

#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace strpack::pack {

namespace {

inline bool IsNeedle(const char* p, const Needles& n) {
  return *p == n.a || *p == n.b || (*p == n.line_start && p[-1] == '\n');
}

const char* FirstCall(const char* p, const char* end, const Needles& needles, uint64_t* hits);

// The needles' positions among the fewer than kChunkSize bytes of [p, end).
uint64_t TailHits(const char* p, const char* end, const Needles& needles) {
  uint64_t hits = 0;
  for (unsigned i = 0; p + i < end; i++) {
    if (IsNeedle(p + i, needles)) hits |= uint64_t{1} << i;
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

Needles MakeNeedles(char line_start, char a, char b) {
  Needles needles{line_start, a, b, true, {}};
  for (uint8_t& entry : needles.table) entry = 0x80;
  for (const char needle : {line_start, a, b}) {
    const auto u = static_cast<uint8_t>(needle);
    uint8_t* const entry = &needles.table[u & 0x0F];
    if (u > 0x7F || (*entry != 0x80 && *entry != u)) needles.by_table = false;
    *entry = u;
  }
  return needles;
}

#if defined(__x86_64__)

namespace {

// The needles among the 16 bytes at p, as bits.
inline uint64_t Hits16(const char* p, const Needles& n) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
  const __m128i line_start = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(n.line_start)),
                                           _mm_cmpeq_epi8(before, _mm_set1_epi8('\n')));
  const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(n.a)),
                                                _mm_cmpeq_epi8(x, _mm_set1_epi8(n.b))),
                                   line_start);
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}

// The needles among 32 bytes, as bytes of all ones.
struct Match32 {
  __m256i line_start, newline, a, b;
  __attribute__((target("avx2"))) __m256i operator()(const char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i starts =
        _mm256_and_si256(_mm256_cmpeq_epi8(x, line_start), _mm256_cmpeq_epi8(before, newline));
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                           starts);
  }
};

// Whether 32 bytes hold any of the three bytes, wherever they are: by three
// comparisons...
struct AnyByComparing {
  __m256i line_start, a, b;
  __attribute__((target("avx2"))) __m256i operator()(const char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(x, b)),
                           _mm256_cmpeq_epi8(x, line_start));
  }
};

// ...or by one lookup of the needle that has each byte's low four bits (a
// byte above 0x7F looks up 0, and is none).
struct AnyByTable {
  __m256i table;
  __attribute__((target("avx2"))) __m256i operator()(const char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_cmpeq_epi8(x, _mm256_shuffle_epi8(table, x));
  }
};

__attribute__((target("avx2"))) inline uint64_t Bits64(__m256i low, __m256i high) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

}  // namespace

const char* NextChunkBaseline(const char* p, const char* end, const Needles& needles,
                              uint64_t* hits) {
  for (; end - p >= static_cast<ptrdiff_t>(kChunkSize); p += kChunkSize) {
    const uint64_t found = Hits16(p, needles) | Hits16(p + 16, needles) << 16 |
                           Hits16(p + 32, needles) << 32 | Hits16(p + 48, needles) << 48;
    if (found != 0) {
      *hits = found;
      return p;
    }
  }
  return TailChunk(p, end, needles, hits);
}

namespace {

__attribute__((target("avx2"))) inline bool Any128(const __m256i& h0, const __m256i& h1,
                                                   const __m256i& h2, const __m256i& h3) {
  const __m256i any = _mm256_or_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3));
  return !_mm256_testz_si256(any, any);
}

// Steps of two chunks tested for needles at once, before the cheaper test
// goes first.
constexpr int kNearSteps = 2;

template <class Any>
__attribute__((target("avx2"))) inline const char* NextChunkWith(const Any& any,
                                                                 const char* p, const char* end,
                                                                 const Needles& needles,
                                                                 uint64_t* hits) {
  const Match32 match{_mm256_set1_epi8(needles.line_start), _mm256_set1_epi8('\n'),
                      _mm256_set1_epi8(needles.a), _mm256_set1_epi8(needles.b)};
  // Two chunks at a time are passed over where none of them holds a needle;
  // the next needle is often near, and then this is tested at once, but
  // after kNearSteps steps without one the cheaper test of whether the bytes
  // are there at all comes first.
  int near = kNearSteps;
  for (; end - p >= static_cast<ptrdiff_t>(2 * kChunkSize); p += 2 * kChunkSize) {
    if (near > 0) {
      near--;
    } else if (!Any128(any(p), any(p + 32), any(p + 64), any(p + 96))) {
      continue;
    }
    const __m256i h0 = match(p), h1 = match(p + 32), h2 = match(p + 64), h3 = match(p + 96);
    if (!Any128(h0, h1, h2, h3)) continue;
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
    return NextChunkWith(AnyByTable{_mm256_broadcastsi128_si256(table)}, p, end, needles, hits);
  }
  return NextChunkWith(AnyByComparing{_mm256_set1_epi8(needles.line_start),
                                      _mm256_set1_epi8(needles.a), _mm256_set1_epi8(needles.b)},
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
