#include "pack/kernels_crc32c.h"

#if defined(STRPACK_HAVE_CRC32C)

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define STRPACK_CRC_TARGET __attribute__((target("sse4.2")))
#else
#include <arm_acle.h>
#define STRPACK_CRC_TARGET __attribute__((target("+crc")))
#endif

namespace strpack::pack {

namespace {

// A chain is kept in 64 bits, of which the instruction sets the low 32, so
// that no step spends an instruction to clear the high ones.
STRPACK_CRC_TARGET inline uint64_t CrcWord(uint64_t crc, const char* p) {
  uint64_t word;
  memcpy(&word, p, sizeof word);
#if defined(__x86_64__)
  return _mm_crc32_u64(crc, word);
#else
  return __crc32cd(static_cast<uint32_t>(crc), word);
#endif
}

STRPACK_CRC_TARGET inline uint32_t CrcByte(uint32_t crc, uint8_t byte) {
#if defined(__x86_64__)
  return _mm_crc32_u8(crc, byte);
#else
  return __crc32cb(crc, byte);
#endif
}

STRPACK_CRC_TARGET inline uint32_t CrcWord32(uint32_t crc, uint32_t value) {
#if defined(__x86_64__)
  return _mm_crc32_u32(crc, value);
#else
  return __crc32cw(crc, value);
#endif
}

}  // namespace

STRPACK_CRC_TARGET uint64_t HashCrc32c(const char* data, size_t size, uint64_t seed) {
  // The seed's halves start the first two chains, so that a group's blocks
  // chain; no change of the seed is then a change of two chains.
  uint64_t c[4] = {static_cast<uint32_t>(seed), seed >> 32, 0, 0};
  // 256 bytes a round (a loop's counter and test cost little against 32
  // steps), chain j taking the words at 8 j + 32 i.
  const char* p = data;
  const char* const end = data + size;
  for (size_t rounds = size / 256; rounds > 0; rounds--, p += 256) {
    for (int i = 0; i < 8; i++) {
      for (int j = 0; j < 4; j++) c[j] = CrcWord(c[j], p + 32 * i + 8 * j);
    }
  }
  for (; end - p >= 8; p += 8) c[0] = CrcWord(c[0], p);
  uint32_t c0 = static_cast<uint32_t>(c[0]);
  for (; p < end; p++) c0 = CrcByte(c0, static_cast<uint8_t>(*p));
  // The length, then the third and fourth chains folded into the first two
  // by a CRC step (one to one, and not the same map as the chain it meets:
  // a step of a 32-bit word alone is a function of start XOR word, so that
  // two chains' values must not be its start and its word).
  const uint32_t c3 = CrcWord32(static_cast<uint32_t>(c[3]), static_cast<uint32_t>(size));
  const uint32_t low = c0 ^ CrcWord32(static_cast<uint32_t>(c[2]), 0);
  const uint32_t high = static_cast<uint32_t>(c[1]) ^ CrcWord32(c3, 0);
  return uint64_t{low} | uint64_t{high} << 32;
}

}  // namespace strpack::pack

#endif
