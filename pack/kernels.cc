/*
 * Gathers the loops the passes run into tables of function pointers and picks one table by the
 * CPU's features. The choice is made at the first call of Kernels() and kept in a global until
 * UseKernels replaces it. The baseline and CRC32C tables share their functions here and differ
 * only in name and hash.
 */
#include "pack/kernels.h"

#include "pack/kernels_avx2.h"
#include "pack/kernels_crc32c.h"
#include "pack/kernels_xxh3.h"
#include "pack/scanner.h"
#include "pack/table_loops.h"
#include "run/cpu.h"

#if defined(__x86_64__)
#include "pack/kernels_x86.h"
#endif

namespace strpack::pack {

namespace {

#if defined(__x86_64__)
// SSE2 is part of x86-64 itself, so this search needs no feature test.
constexpr NextChunkFunction kBaselineSearch = NextChunkSse2;
#else
constexpr NextChunkFunction kBaselineSearch = NextChunkPortable;
#endif

// ScanLocally on a copy of the scanner that no other pointer reaches, built
// whole (flatten): a call a chunk costs more than the chunk's work.
template <ScanMode kMode>
[[gnu::always_inline]] inline bool ScanLocallyBaseline(Scanner* scan, const InputWindow& view,
                                                       size_t limit) {
  Scanner local = *scan;
  // A failed scan is copied back too: CountText then reads nul_at from the scanner to report the
  // line of the NUL.
  const bool ok = ScanLocally<kBaselineSearch, kMode>(&local, view, limit);
  *scan = local;
  return ok;
}

// The scan that only counts, for the look of a piped input's copy.
__attribute__((flatten)) bool CountBlockBaseline(Scanner* scan, const InputWindow& view,
                                                 size_t limit) {
  return ScanLocallyBaseline<ScanMode::kCount>(scan, view, limit);
}

__attribute__((flatten)) bool ScanBlockBaseline(Scanner* scan, const InputWindow& view,
                                                size_t limit) {
  // The mode is settled once a block, as a template argument. HoldText sets the bodies pointer
  // before the first block is scanned, so an input keeps one mode throughout.
  return scan->held.bodies != nullptr ? ScanLocallyBaseline<ScanMode::kHeld>(scan, view, limit)
                                      : ScanLocallyBaseline<ScanMode::kLayout>(scan, view, limit);
}

const char* NextChunkBaselineCall(const char* p, const char* end, const Targets& targets,
                                  ChunkBits* bits) {
  return kBaselineSearch(p, end, targets, bits);
}

// Leaves out the last string, whose end the starts do not tell; CountLengths works that one out
// from the tally's body bytes.
void LengthsBeforeLastBaseline(const uint32_t* starts, size_t count, uint32_t* longest,
                               uint32_t* shortest) {
  LengthsBeforeLast(starts, count, longest, shortest);
}

void EncodeEntriesBaseline(const uint32_t* starts, uint64_t n, uint32_t bodies, char* entries) {
  EncodeEntries(starts, n, bodies, entries);
}

bool SameBytesBaseline(const char* a, const char* b, uint64_t size) {
  return SameBytes(a, b, size);
}

// Matched to the fields by position. The scanning and the counting function have the same
// signature, so swapping them would still compile.
constexpr PackKernels kBaselineKernels = {"baseline",
                                          ScanBlockBaseline,
                                          CountBlockBaseline,
                                          NextChunkBaselineCall,
                                          LengthsBeforeLastBaseline,
                                          EncodeEntriesBaseline,
                                          HashXxh3,
                                          SameBytesBaseline};

#if defined(STRPACK_HAVE_CRC32C)
// The baseline with the CPU's CRC32C: x86-64 without AVX2, arm64 with CRC.
constexpr PackKernels kCrc32cKernels = {"crc32c",
                                        ScanBlockBaseline,
                                        CountBlockBaseline,
                                        NextChunkBaselineCall,
                                        LengthsBeforeLastBaseline,
                                        EncodeEntriesBaseline,
                                        HashCrc32c,
                                        SameBytesBaseline};
#endif

const PackKernels* g_kernels = nullptr;

}  // namespace

// Tests the most demanding set first. A CPU with AVX2 but no CRC32C gets the baseline, as the AVX2
// set asks for both.
const PackKernels& PackKernelsFor(uint32_t features) {
#if defined(__x86_64__)
  if ((features & kCpuAvx2) != 0 && (features & kCpuCrc32c) != 0) return kAvx2Kernels;
#endif
#if defined(STRPACK_HAVE_CRC32C)
  if ((features & kCpuCrc32c) != 0) return kCrc32cKernels;
#endif
  // Keeps the parameter used where neither test above is compiled in.
  static_cast<void>(features);
  return kBaselineKernels;
}

const PackKernels& Kernels() {
  if (g_kernels == nullptr) g_kernels = &PackKernelsFor(CpuFeatures());
  return *g_kernels;
}

// Keeps the table's address, not a copy, so the table must outlive its use.
void UseKernels(const PackKernels& kernels) { g_kernels = &kernels; }

// Zero features fail each test in PackKernelsFor, which leaves the baseline; false returns to the
// CPU's own choice.
void UseBaselineKernels(bool baseline) { UseKernels(PackKernelsFor(baseline ? 0 : CpuFeatures())); }

}  // namespace strpack::pack
