#include "common/header.h"

namespace strpack {

void EncodeFixed16(char* dst, uint16_t value) {
  uint8_t* const buf = reinterpret_cast<uint8_t*>(dst);
  buf[0] = static_cast<uint8_t>(value);
  buf[1] = static_cast<uint8_t>(value >> 8);
}

void EncodeFixed32(char* dst, uint32_t value) {
  uint8_t* const buf = reinterpret_cast<uint8_t*>(dst);
  buf[0] = static_cast<uint8_t>(value);
  buf[1] = static_cast<uint8_t>(value >> 8);
  buf[2] = static_cast<uint8_t>(value >> 16);
  buf[3] = static_cast<uint8_t>(value >> 24);
}

uint16_t DecodeFixed16(const char* src) {
  const uint8_t* const buf = reinterpret_cast<const uint8_t*>(src);
  return static_cast<uint16_t>(buf[0] | (buf[1] << 8));
}

uint32_t DecodeFixed32(const char* src) {
  const uint8_t* const buf = reinterpret_cast<const uint8_t*>(src);
  return static_cast<uint32_t>(buf[0]) | (static_cast<uint32_t>(buf[1]) << 8) |
         (static_cast<uint32_t>(buf[2]) << 16) |
         (static_cast<uint32_t>(buf[3]) << 24);
}

void EncodeHeader(const Header& header, char* dst) {
  EncodeFixed16(dst + kCountOffset, header.count);
  EncodeFixed16(dst + kLongestOffset, header.longest);
  EncodeFixed16(dst + kShortestOffset, header.shortest);
  for (int i = 0; i < kSectionSlots; i++) {
    EncodeFixed32(dst + kSectionsOffset + 4 * i,
                  static_cast<uint32_t>(header.sections[i]));
  }
  EncodeFixed16(dst + kReservedOffset, header.reserved);
  static_assert(kReservedOffset + 2 == kHeaderSize, "header layout");
}

Header DecodeHeader(const char* src) {
  Header header;
  header.count = DecodeFixed16(src + kCountOffset);
  header.longest = DecodeFixed16(src + kLongestOffset);
  header.shortest = DecodeFixed16(src + kShortestOffset);
  for (int i = 0; i < kSectionSlots; i++) {
    header.sections[i] =
        static_cast<int32_t>(DecodeFixed32(src + kSectionsOffset + 4 * i));
  }
  header.reserved = DecodeFixed16(src + kReservedOffset);
  return header;
}

}  // namespace strpack
