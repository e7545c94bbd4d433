// The loops of strpack that the compiler makes loops of vectors: over the
// bodies' starts, the lengths of the bodies and the offset table's entries;
// and the comparison of a held text with its second read. The kernels
// (pack/kernels*) build them with their targets.

#ifndef STRPACK_PACK_TABLE_LOOPS_H_
#define STRPACK_PACK_TABLE_LOOPS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/header.h"

namespace strpack::pack {
namespace {

// The longest and the shortest of the bodies before the last, from where
// they start, which the last one's start ends: cheaper than a comparison at
// each string's end.
[[gnu::always_inline]] inline void LengthsBeforeLast(const uint32_t* starts, size_t count,
                                                     uint32_t* longest, uint32_t* shortest) {
  uint32_t most = 0, least = UINT32_MAX;
  for (size_t i = 0; i + 1 < count; i++) {
    const uint32_t length = starts[i + 1] - starts[i] - 1;
    most = std::max(most, length);
    least = std::min(least, length);
  }
  *longest = most;
  *shortest = least;
}

// Whether `size` bytes at a and b are the same: the differences gathered
// with no branch, so that the loop is one of vectors.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, uint64_t size) {
  unsigned char differ = 0;
  for (uint64_t i = 0; i < size; i++) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

// Encodes n entries of the offset table, the bodies' offset plus each start.
[[gnu::always_inline]] inline void EncodeEntries(const uint32_t* starts, uint64_t n,
                                                 uint32_t bodies, char* entries) {
  for (uint64_t i = 0; i < n; i++) {
    EncodeFixed32(entries + i * kOffsetSize, bodies + starts[i]);
  }
}

}  // namespace
}  // namespace strpack::pack

#endif  // STRPACK_PACK_TABLE_LOOPS_H_
