// Variable-length unsigned numbers, seven bits a byte: low bits first, the
// top bit of every byte but the last set. Small numbers take one byte, and
// each number says where it ends, so a run of them is read back without
// knowing how many there are.

#ifndef STRPACK_PACK_VARINT_H_
#define STRPACK_PACK_VARINT_H_

#include <cstddef>
#include <cstdint>

namespace strpack {

// The most bytes one 64-bit number takes.
constexpr size_t kMaxVarintBytes = 10;

// Writes `value` at `dst`, which has room for kMaxVarintBytes, and returns
// the byte after it.
inline uint8_t* EncodeVarint(uint8_t* dst, uint64_t value) {
  while (value >= 0x80) {
    *dst++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *dst++ = static_cast<uint8_t>(value);
  return dst;
}

// Reads the number at `p` into *value and returns the byte after it.
// REQUIRES: `p` starts a number that EncodeVarint wrote.
inline const uint8_t* DecodeVarint(const uint8_t* p, uint64_t* value) {
  uint64_t result = *p++;
  if (result < 0x80) [[likely]] {
    *value = result;
    return p;
  }
  result &= 0x7F;
  for (int shift = 7;; shift += 7) {
    const uint64_t byte = *p++;
    result |= (byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  *value = result;
  return p;
}

}  // namespace strpack

#endif  // STRPACK_PACK_VARINT_H_
