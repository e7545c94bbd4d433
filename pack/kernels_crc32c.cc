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

// x taken through one CRC step of a zero word, for the fold of the chains:
// a map that is one to one and not the identity.
STRPACK_CRC_TARGET inline uint32_t Spread(uint64_t x) {
  return CrcWord32(static_cast<uint32_t>(x), 0);
}

STRPACK_CRC_TARGET uint64_t HashCrc32c(const char* data, size_t size, uint64_t seed) {
  // The seed's halves start the first two chains, so that a group's blocks
  // chain; no change of the seed is then a change of two chains. Eight
  // chains: the instruction takes three cycles, and this CPU can start more
  // than one a cycle. They are variables, not an array, so that they stay in
  // registers however the compiler unrolls the loops.
  uint64_t c0 = static_cast<uint32_t>(seed), c1 = seed >> 32, c2 = 0, c3 = 0, c4 = 0, c5 = 0,
           c6 = 0, c7 = 0;
  // 256 bytes a round (a loop's counter and test cost little against 32
  // steps), chain j taking the words at 8 j + 64 i.
  const char* p = data;
  const char* const end = data + size;
  for (size_t rounds = size / 256; rounds > 0; rounds--) {
    for (int i = 0; i < 4; i++, p += 64) {
      c0 = CrcWord(c0, p);
      c1 = CrcWord(c1, p + 8);
      c2 = CrcWord(c2, p + 16);
      c3 = CrcWord(c3, p + 24);
      c4 = CrcWord(c4, p + 32);
      c5 = CrcWord(c5, p + 40);
      c6 = CrcWord(c6, p + 48);
      c7 = CrcWord(c7, p + 56);
    }
  }
  for (; end - p >= 8; p += 8) c0 = CrcWord(c0, p);
  auto last = static_cast<uint32_t>(c0);
  for (; p < end; p++) last = CrcByte(last, static_cast<uint8_t>(*p));
  // The length, then the even chains folded into the low half and the odd
  // ones into the high half, each through Spread before it meets the next:
  // a step of a 32-bit word alone is a function of start XOR word, so that
  // two chains' values must not simply meet. A change of any one chain
  // changes its half.
  const uint32_t sized = CrcWord32(static_cast<uint32_t>(c7), static_cast<uint32_t>(size));
  const uint32_t low = last ^ Spread(c2 ^ Spread(c4 ^ Spread(c6)));
  const uint32_t high = static_cast<uint32_t>(c1) ^ Spread(c3 ^ Spread(c5 ^ Spread(sized)));
  return uint64_t{low} | uint64_t{high} << 32;
}

}  // namespace strpack::pack

#endif
