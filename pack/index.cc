/*
 * Encodes the header from the tally, then turns the layout's string starts into table entries, a
 * chunk at a time, through the loop the chosen kernels supply. Each chunk goes to the output
 * before the next overwrites it.
 */
#include "pack/index.h"

#include <algorithm>

#include "common/header.h"
#include "pack/kernels.h"

namespace strpack::pack {

namespace {

// The table goes out this many entries at a time.
constexpr uint64_t kEntriesAtOnce = 1024;

}  // namespace

bool WriteIndex(const Layout& layout, const Tally& tally, Output* out, std::string* err) {
  Header header;
  header.count = static_cast<uint16_t>(tally.strings);
  // Clamped before the cast, so that a longer length is not cut to its low 16 bits.
  header.longest = static_cast<uint16_t>(std::min<uint64_t>(tally.longest, kMaxStoredLength));
  header.shortest = static_cast<uint16_t>(std::min<uint64_t>(tally.shortest, kMaxStoredLength));
  std::copy(tally.sections, tally.sections + kSectionSlots, header.sections);
  char encoded[kHeaderSize];
  EncodeHeader(header, encoded);
  if (!WriteOutput(out, encoded, sizeof encoded, err)) return false;
  char entries[kEntriesAtOnce * kOffsetSize];
  const auto bodies = static_cast<uint32_t>(BodiesOffset(tally.strings));
  const uint32_t* const starts = layout.starts.get();
  const auto encode = Kernels().encode_entries;
  for (uint64_t first = 0; first < tally.strings; first += kEntriesAtOnce) {
    // The last chunk may be short: 2500 strings go out as 1024, 1024 and 452 entries.
    const uint64_t n = std::min(kEntriesAtOnce, tally.strings - first);
    encode(starts + first, n, bodies, entries);
    if (!WriteOutput(out, entries, n * kOffsetSize, err)) return false;
  }
  return true;
}

}  // namespace strpack::pack
