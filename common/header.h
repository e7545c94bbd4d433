// Data file layout, shared by strpack (writer), strunpack and the reading
// library (readers).
//
// All numbers are little-endian.
//
//   offset  width  field
//   0       16     count        number of strings
//   2       16     longest      length of the longest string, capped at 65535
//   4       16     shortest     length of the shortest string, capped at 65535
//   6       32     sections[0]  index of the string after the 1st section marker, or 0
//   10      32     sections[1]  the same for the 2nd section marker
//   14      32     sections[2]  the same for the 3rd section marker
//   18      16     reserved     written as 0, read by nobody
//
// Then `count` 32-bit offsets from the start of the file, one per string,
// the first being 20 + 4 * count; then the bodies, each ended by one NUL.

#ifndef STRPACK_COMMON_HEADER_H_
#define STRPACK_COMMON_HEADER_H_

#include <cstddef>
#include <cstdint>

namespace strpack {

constexpr size_t kHeaderSize = 20;
constexpr size_t kOffsetSize = 4;
constexpr int kSectionSlots = 3;

// The most strings a data file may hold: a limit of the format itself, which
// every reader may rely on.
constexpr uint32_t kMaxStrings = 16383;

// Largest length that the 16-bit `longest` and `shortest` fields hold.
constexpr uint32_t kMaxStoredLength = 65535;

// Offsets are 32 bits, so no byte of a data file may lie at 4 GiB or beyond.
constexpr uint64_t kMaxDataFileSize = uint64_t{1} << 32;

constexpr size_t kCountOffset = 0;
constexpr size_t kLongestOffset = 2;
constexpr size_t kShortestOffset = 4;
constexpr size_t kSectionsOffset = 6;
constexpr size_t kReservedOffset = 18;

struct Header {
  uint16_t count = 0;
  uint16_t longest = 0;
  uint16_t shortest = 0;
  int32_t sections[kSectionSlots] = {0, 0, 0};
  uint16_t reserved = 0;
};

// REQUIRES: dst has room for 2 (16) or 4 (32) bytes. Inline: the offset
// table is encoded and decoded one entry at a time.
inline void EncodeFixed16(char* dst, uint16_t value) {
  uint8_t* const buf = reinterpret_cast<uint8_t*>(dst);
  buf[0] = static_cast<uint8_t>(value);
  buf[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeFixed32(char* dst, uint32_t value) {
  uint8_t* const buf = reinterpret_cast<uint8_t*>(dst);
  buf[0] = static_cast<uint8_t>(value);
  buf[1] = static_cast<uint8_t>(value >> 8);
  buf[2] = static_cast<uint8_t>(value >> 16);
  buf[3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t DecodeFixed16(const char* src) {
  const uint8_t* const buf = reinterpret_cast<const uint8_t*>(src);
  return static_cast<uint16_t>(buf[0] | (buf[1] << 8));
}

inline uint32_t DecodeFixed32(const char* src) {
  const uint8_t* const buf = reinterpret_cast<const uint8_t*>(src);
  return static_cast<uint32_t>(buf[0]) | (static_cast<uint32_t>(buf[1]) << 8) |
         (static_cast<uint32_t>(buf[2]) << 16) | (static_cast<uint32_t>(buf[3]) << 24);
}

static_assert(kReservedOffset + 2 == kHeaderSize, "header layout");

// REQUIRES: dst has room for kHeaderSize bytes.
inline void EncodeHeader(const Header& header, char* dst) {
  EncodeFixed16(dst + kCountOffset, header.count);
  EncodeFixed16(dst + kLongestOffset, header.longest);
  EncodeFixed16(dst + kShortestOffset, header.shortest);
  for (int i = 0; i < kSectionSlots; i++) {
    EncodeFixed32(dst + kSectionsOffset + 4 * i, static_cast<uint32_t>(header.sections[i]));
  }
  EncodeFixed16(dst + kReservedOffset, header.reserved);
}

// REQUIRES: src holds kHeaderSize bytes.
inline Header DecodeHeader(const char* src) {
  Header header;
  header.count = DecodeFixed16(src + kCountOffset);
  header.longest = DecodeFixed16(src + kLongestOffset);
  header.shortest = DecodeFixed16(src + kShortestOffset);
  for (int i = 0; i < kSectionSlots; i++) {
    header.sections[i] = static_cast<int32_t>(DecodeFixed32(src + kSectionsOffset + 4 * i));
  }
  header.reserved = DecodeFixed16(src + kReservedOffset);
  return header;
}

// Offset at which the first body starts in a file of `count` strings.
inline uint64_t BodiesOffset(uint64_t count) { return kHeaderSize + kOffsetSize * count; }

// Where the sections start: the leading section slots each above the one
// before (the first above 0). A slot that breaks the rise, and every slot
// after it, starts none. strunpack writes a section marker line after the
// terminator whose number (from 1) is such a start; of a file's strings,
// those from a start below the count on begin a section. Section 0, the
// strings before the first start, is not among them.
struct SectionStarts {
  int count = 0;
  uint32_t start[kSectionSlots] = {0, 0, 0};
};

inline SectionStarts FindSectionStarts(const Header& header) {
  SectionStarts starts;
  int64_t previous = 0;
  for (int slot = 0; slot < kSectionSlots; slot++) {
    const int64_t start = header.sections[slot];
    if (start <= previous) break;
    starts.start[starts.count++] = static_cast<uint32_t>(start);
    previous = start;
  }
  return starts;
}

}  // namespace strpack

#endif  // STRPACK_COMMON_HEADER_H_
