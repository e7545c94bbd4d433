/*
 * Writes the start of the data file front to back: the encoded header, then the offset table,
 * batch by batch through a stack buffer. An entry is the bodies' offset plus the string's start
 * from the layout, so tally and layout must be complete beforehand. A failed write returns false
 * at once, leaving what was already handed to the output.
 */
#include "pack/index.h"

#include <algorithm>

#include "common/header.h"
#include "pack/search.h"

namespace strpack::pack {

namespace {

// The table goes out this many entries at a time.
constexpr uint64_t kEntriesAtOnce = 1024;

// Encodes n entries of the offset table, the bodies' offset plus each start:
// a loop that the compiler makes one of vectors.
[[gnu::always_inline]] inline void EncodeEntries(const uint32_t* starts, uint64_t n,
                                                 uint32_t bodies, char* entries) {
  for (uint64_t i = 0; i < n; i++) {
    EncodeFixed32(entries + i * kOffsetSize, bodies + starts[i]);
  }
}

void EncodeEntriesBaseline(const uint32_t* starts, uint64_t n, uint32_t bodies, char* entries) {
  EncodeEntries(starts, n, bodies, entries);
}

#if defined(__x86_64__)
// The loop inlined here may use AVX2 instructions, which fault on a processor without them, so
// WriteIndex picks this one only after SearchUsesAvx2() agrees.
__attribute__((target("avx2"))) void EncodeEntriesAvx2(const uint32_t* starts, uint64_t n,
                                                       uint32_t bodies, char* entries) {
  EncodeEntries(starts, n, bodies, entries);
}
#endif

}  // namespace

bool WriteIndex(const Layout& layout, const Tally& tally, Output* out, std::string* err) {
  Header header;
  header.count = static_cast<uint16_t>(tally.strings);
  // Clamped before the cast, which alone would wrap: a length of 65536 would become 0.
  header.longest = static_cast<uint16_t>(std::min<uint64_t>(tally.longest, kMaxStoredLength));
  header.shortest = static_cast<uint16_t>(std::min<uint64_t>(tally.shortest, kMaxStoredLength));
  std::copy(tally.sections, tally.sections + kSectionSlots, header.sections);
  char encoded[kHeaderSize];
  EncodeHeader(header, encoded);
  if (!WriteOutput(out, encoded, sizeof encoded, err)) return false;
  char entries[kEntriesAtOnce * kOffsetSize];
  const auto bodies = static_cast<uint32_t>(BodiesOffset(tally.strings));
  const uint32_t* const starts = layout.starts.get();
#if defined(__x86_64__)
  const auto encode = SearchUsesAvx2() ? EncodeEntriesAvx2 : EncodeEntriesBaseline;
#else
  const auto encode = EncodeEntriesBaseline;
#endif
  for (uint64_t first = 0; first < tally.strings; first += kEntriesAtOnce) {
    // The last batch may be short: 2500 strings go out as 1024, 1024 and 452 entries.
    const uint64_t n = std::min(kEntriesAtOnce, tally.strings - first);
    encode(starts + first, n, bodies, entries);
    if (!WriteOutput(out, entries, n * kOffsetSize, err)) return false;
  }
  return true;
}

}  // namespace strpack::pack
