#include "pack/index.h"

#include <algorithm>

#include "common/header.h"

namespace strpack::pack {

bool WriteIndex(const Layout& layout, const Tally& tally, Output* out, std::string* err) {
  Header header;
  header.count = static_cast<uint16_t>(tally.strings);
  header.longest = static_cast<uint16_t>(std::min<uint64_t>(tally.longest, kMaxStoredLength));
  header.shortest = static_cast<uint16_t>(std::min<uint64_t>(tally.shortest, kMaxStoredLength));
  std::copy(tally.sections, tally.sections + kSectionSlots, header.sections);
  char encoded[kHeaderSize];
  EncodeHeader(header, encoded);
  if (!WriteOutput(out, encoded, sizeof encoded, err)) return false;
  // The table goes out 1024 entries at a time.
  char entries[1024 * kOffsetSize];
  size_t used = 0;
  const uint64_t bodies = BodiesOffset(tally.strings);
  const uint32_t* const starts = layout.starts.get();
  for (uint64_t i = 0; i < tally.strings; i++) {
    EncodeFixed32(entries + used, static_cast<uint32_t>(bodies + starts[i]));
    used += kOffsetSize;
    if (used == sizeof entries || i + 1 == tally.strings) {
      if (!WriteOutput(out, entries, used, err)) return false;
      used = 0;
    }
  }
  return true;
}

}  // namespace strpack::pack
