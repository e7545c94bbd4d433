/*
 * Converts the header to and from its 20 bytes field by field, so that neither struct padding nor
 * the host's byte order reaches the data.
 */
#include "common/header.h"

namespace strpack {

void EncodeHeader(const Header& header, char* dst) {
  EncodeFixed16(dst + kCountOffset, header.count);
  EncodeFixed16(dst + kLongestOffset, header.longest);
  EncodeFixed16(dst + kShortestOffset, header.shortest);
  for (int i = 0; i < kSectionSlots; i++) {
    // The cast keeps the bits: -1 becomes four 0xff bytes.
    EncodeFixed32(dst + kSectionsOffset + 4 * i, static_cast<uint32_t>(header.sections[i]));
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
    // Values are not checked here; a negative slot stays negative, and FindSectionStarts stops at
    // it.
    header.sections[i] = static_cast<int32_t>(DecodeFixed32(src + kSectionsOffset + 4 * i));
  }
  header.reserved = DecodeFixed16(src + kReservedOffset);
  return header;
}

}  // namespace strpack
