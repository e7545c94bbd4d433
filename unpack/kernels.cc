/*
 * Builds the baseline block copy and picks by CPU feature bits between its table and the AVX2 one,
 * remembering the pick for later calls.
 */
#include "unpack/kernels.h"

#include "run/cpu.h"
#include "unpack/body_copy.h"
#include "unpack/kernels_avx2.h"

#if defined(__x86_64__)
#include "unpack/kernels_x86.h"
#endif

namespace strpack::unpack {

namespace {

#if defined(__x86_64__)
constexpr NulChunkFunction kBaselineSearch = NextNulChunkSse2;
#else
constexpr NulChunkFunction kBaselineSearch = NextNulChunkPortable;
#endif

bool CopyBlockBaseline(BodyCopy* copy, const BlockWindow& window, std::string* err) {
  return CopyBlockWith<kBaselineSearch>(copy, window, err);
}

constexpr UnpackKernels kBaselineKernels = {"baseline", CopyBlockBaseline};

// Null until Kernels() or UseBaselineKernels() first runs; the tables it points to last for the
// whole program.
const UnpackKernels* g_kernels = nullptr;

}  // namespace

const UnpackKernels& UnpackKernelsFor(uint32_t features) {
#if defined(__x86_64__)
  if ((features & kCpuAvx2) != 0) return kAvx2Kernels;
#endif
  // Off x86-64 nothing else uses the parameter, which could draw a warning.
  static_cast<void>(features);
  return kBaselineKernels;
}

const UnpackKernels& Kernels() {
  if (g_kernels == nullptr) g_kernels = &UnpackKernelsFor(CpuFeatures());
  return *g_kernels;
}

void UseBaselineKernels(bool baseline) {
  // Zero lacks the kCpuAvx2 bit, so it selects the baseline; any earlier choice is replaced.
  g_kernels = &UnpackKernelsFor(baseline ? 0 : CpuFeatures());
}

}  // namespace strpack::unpack
