#include "pack/kernels_avx2.h"

#if defined(__x86_64__)

#include "pack/kernels_crc32c.h"
#include "pack/kernels_x86.h"
#include "pack/scanner.h"
#include "pack/table_loops.h"

namespace strpack::pack {

namespace {

// ScanLocally on a copy of the scanner that no other pointer reaches, the
// kind of search chosen once for the block. Each kernel below is built
// whole with the search and the chunk's scan inlined (flatten): the AVX2
// search is not inlined otherwise, and a call a chunk costs more than the
// chunk's work. The CR counts take the CPU's popcount.
template <ScanMode kMode>
__attribute__((target("avx2,popcnt,bmi"), always_inline)) inline bool ScanLocallyAvx2(
    Scanner* scan, const InputWindow& view, size_t limit) {
  Scanner local = *scan;
  const bool ok = MakeTargets(local.delimiter).by_table
                      ? ScanLocally<NextChunkAvx2ByTable, kMode>(&local, view, limit)
                      : ScanLocally<NextChunkAvx2ByComparing, kMode>(&local, view, limit);
  *scan = local;
  return ok;
}

// The scan that only counts, for the look of a piped input's copy: a
// function of its own, as the others keep fewer values in registers with it
// built into them (realistic 5.82 M instructions against 5.77 M).
__attribute__((target("avx2,popcnt,bmi"), flatten)) bool CountBlockAvx2(Scanner* scan,
                                                                        const InputWindow& view,
                                                                        size_t limit) {
  return ScanLocallyAvx2<ScanMode::kCount>(scan, view, limit);
}

// The counting pass's scan, its layout or a held input's bodies.
__attribute__((target("avx2,popcnt,bmi"), flatten)) bool ScanBlockAvx2(Scanner* scan,
                                                                       const InputWindow& view,
                                                                       size_t limit) {
  Scanner local = *scan;
  const bool held = local.held.bodies != nullptr;
  bool ok;
  if (MakeTargets(local.delimiter).by_table) {
    ok = held ? ScanLocally<NextChunkAvx2ByTable, ScanMode::kHeld>(&local, view, limit)
              : ScanLocally<NextChunkAvx2ByTable, ScanMode::kLayout>(&local, view, limit);
  } else {
    ok = held ? ScanLocally<NextChunkAvx2ByComparing, ScanMode::kHeld>(&local, view, limit)
              : ScanLocally<NextChunkAvx2ByComparing, ScanMode::kLayout>(&local, view, limit);
  }
  *scan = local;
  return ok;
}

__attribute__((target("avx2"))) const char* NextChunkAvx2Call(const char* p, const char* end,
                                                              const Targets& targets,
                                                              ChunkBits* bits) {
  return NextChunkAvx2(p, end, targets, bits);
}

__attribute__((target("avx2"))) void LengthsBeforeLastAvx2(const uint32_t* starts, size_t count,
                                                           uint32_t* longest, uint32_t* shortest) {
  LengthsBeforeLast(starts, count, longest, shortest);
}

__attribute__((target("avx2"))) void EncodeEntriesAvx2(const uint32_t* starts, uint64_t n,
                                                       uint32_t bodies, char* entries) {
  EncodeEntries(starts, n, bodies, entries);
}

__attribute__((target("avx2"))) bool SameBytesAvx2(const char* a, const char* b, uint64_t size) {
  return SameBytes(a, b, size);
}

}  // namespace

const PackKernels kAvx2Kernels = {"avx2",
                                  ScanBlockAvx2,
                                  CountBlockAvx2,
                                  NextChunkAvx2Call,
                                  LengthsBeforeLastAvx2,
                                  EncodeEntriesAvx2,
                                  HashCrc32c,
                                  SameBytesAvx2};

}  // namespace strpack::pack

#endif
