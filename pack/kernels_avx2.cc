#include "pack/kernels_avx2.h"

#if defined(__x86_64__)

#include "pack/kernels_crc32c.h"
#include "pack/kernels_x86.h"
#include "pack/scanner.h"
#include "pack/table_loops.h"

namespace strpack::pack {

namespace {

// ScanLocally on a copy of the scanner that no other pointer reaches, built
// whole with the search and the chunk's scan inlined (flatten): the AVX2
// search is not inlined otherwise, and a call a chunk costs more than the
// chunk's work. The CR counts take the CPU's popcount.
__attribute__((target("avx2,popcnt,bmi"), flatten)) bool ScanBlockAvx2(Scanner* scan,
                                                                       const InputWindow& view,
                                                                       size_t limit) {
  Scanner local = *scan;
  // The kind of search is chosen once for the block.
  const bool held = local.held.bodies != nullptr;
  bool ok;
  if (MakeTargets(local.delimiter).by_table) {
    ok = held ? ScanLocally<NextChunkAvx2ByTable, true>(&local, view, limit)
              : ScanLocally<NextChunkAvx2ByTable, false>(&local, view, limit);
  } else {
    ok = held ? ScanLocally<NextChunkAvx2ByComparing, true>(&local, view, limit)
              : ScanLocally<NextChunkAvx2ByComparing, false>(&local, view, limit);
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

}  // namespace

const PackKernels kAvx2Kernels = {
    "avx2", ScanBlockAvx2, NextChunkAvx2Call, LengthsBeforeLastAvx2, EncodeEntriesAvx2, HashCrc32c};

}  // namespace strpack::pack

#endif
