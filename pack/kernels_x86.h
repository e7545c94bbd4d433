// strpack's vector code for x86-64: the searches of the counting pass (SSE2,
// which every such CPU has, and AVX2). Included only by the kernels' own
// files; in a namespace of each file's own, since GCC does not merge the
// copies of a function built for a given target as it does other inline
// functions.

#ifndef STRPACK_PACK_KERNELS_X86_H_
#define STRPACK_PACK_KERNELS_X86_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "pack/search.h"

namespace strpack::pack {
namespace {

// One byte value among 16 bytes, as bits.
inline uint64_t Equal16(__m128i x, char c) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))));
}

// The bits of the 64 bytes at p.
inline ChunkBits Bits64Sse2(const char* p, char delimiter) {
  ChunkBits bits{0, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bits.newline |= Equal16(x, '\n') << (16 * i);
    bits.delimiter |= Equal16(x, delimiter) << (16 * i);
    bits.cr |= Equal16(x, '\r') << (16 * i);
    bits.nul |= Equal16(x, '\0') << (16 * i);
  }
  return bits;
}

// One byte value among 32 bytes, as bits.
__attribute__((target("avx2"))) inline uint64_t Equal32(__m256i x, char c) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(c))));
}

// The bits of the 64 bytes at p, given which of them are targets (`any0`
// for the first 32 bytes, `any1` for the rest, from AnyByComparing or
// AnyByTable, as bytes of all ones): CR and NUL are compared for only where
// a target is not the delimiting character, which is most often the only
// one.
__attribute__((target("avx2"))) inline ChunkBits Bits64WithAny(const char* p, __m256i any0,
                                                               __m256i any1, char delimiter) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  ChunkBits bits{Equal32(low, '\n') | Equal32(high, '\n') << 32,
                 Equal32(low, delimiter) | Equal32(high, delimiter) << 32, 0, 0};
  const uint64_t any = static_cast<uint32_t>(_mm256_movemask_epi8(any0)) |
                       uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(any1))} << 32;
  if (any != bits.delimiter || delimiter == '\r' || delimiter == '\0') {
    bits.cr = Equal32(low, '\r') | Equal32(high, '\r') << 32;
    bits.nul = Equal32(low, '\0') | Equal32(high, '\0') << 32;
  }
  return bits;
}

// Whether 32 bytes hold a target, as bytes of all ones: by three
// comparisons...
struct AnyByComparing {
  __m256i delimiter, cr, nul;
  __attribute__((target("avx2"))) __m256i operator()(const char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(x, delimiter), _mm256_cmpeq_epi8(x, cr)),
        _mm256_cmpeq_epi8(x, nul));
  }
};

// ...or by one lookup of the target that has each byte's low four bits (a
// byte above 0x7F looks up 0, and is none).
struct AnyByTable {
  __m256i table;
  __attribute__((target("avx2"))) __m256i operator()(const char* p) const {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_cmpeq_epi8(x, _mm256_shuffle_epi8(table, x));
  }
};

__attribute__((target("avx2"))) inline bool AnySet(__m256i a, __m256i b) {
  const __m256i any = _mm256_or_si256(a, b);
  return !_mm256_testz_si256(any, any);
}

template <class Any>
__attribute__((target("avx2"))) inline const char* NextChunkWith(const Any& any, const char* p,
                                                                 const char* end,
                                                                 const Targets& targets,
                                                                 ChunkBits* bits) {
  // Two chunks at a time are passed over where neither holds a target.
  for (; end - p >= static_cast<ptrdiff_t>(2 * kChunkSize); p += 2 * kChunkSize) {
    const __m256i h0 = any(p), h1 = any(p + 32), h2 = any(p + 64), h3 = any(p + 96);
    if (!AnySet(_mm256_or_si256(h0, h1), _mm256_or_si256(h2, h3))) continue;
    if (AnySet(h0, h1)) {
      *bits = Bits64WithAny(p, h0, h1, targets.delimiter);
      return p;
    }
    *bits = Bits64WithAny(p + kChunkSize, h2, h3, targets.delimiter);
    return p + kChunkSize;
  }
  if (end - p >= static_cast<ptrdiff_t>(kChunkSize)) {
    const __m256i h0 = any(p), h1 = any(p + 32);
    if (AnySet(h0, h1)) {
      *bits = Bits64WithAny(p, h0, h1, targets.delimiter);
      return p;
    }
    p += kChunkSize;
  }
  return TailChunk(p, end, targets, bits);
}

// Works on every x86-64 CPU.
[[maybe_unused]] inline const char* NextChunkSse2(const char* p, const char* end,
                                                  const Targets& targets, ChunkBits* bits) {
  for (; end - p >= static_cast<ptrdiff_t>(kChunkSize); p += kChunkSize) {
    *bits = Bits64Sse2(p, targets.delimiter);
    if (AnyTarget(*bits)) return p;
  }
  return TailChunk(p, end, targets, bits);
}

// The AVX2 search of each kind, for a caller that chooses once for many
// calls. REQUIRES: targets.by_table, for the first.
[[maybe_unused]] __attribute__((target("avx2"))) inline const char* NextChunkAvx2ByTable(
    const char* p, const char* end, const Targets& targets, ChunkBits* bits) {
  const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(targets.table));
  return NextChunkWith(AnyByTable{_mm256_broadcastsi128_si256(table)}, p, end, targets, bits);
}

[[maybe_unused]] __attribute__((target("avx2"))) inline const char* NextChunkAvx2ByComparing(
    const char* p, const char* end, const Targets& targets, ChunkBits* bits) {
  return NextChunkWith(AnyByComparing{_mm256_set1_epi8(targets.delimiter), _mm256_set1_epi8('\r'),
                                      _mm256_setzero_si256()},
                       p, end, targets, bits);
}

[[maybe_unused]] __attribute__((target("avx2"))) inline const char* NextChunkAvx2(
    const char* p, const char* end, const Targets& targets, ChunkBits* bits) {
  return targets.by_table ? NextChunkAvx2ByTable(p, end, targets, bits)
                          : NextChunkAvx2ByComparing(p, end, targets, bits);
}

}  // namespace
}  // namespace strpack::pack

#endif  // STRPACK_PACK_KERNELS_X86_H_
