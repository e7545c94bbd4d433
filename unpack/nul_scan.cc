#include "unpack/nul_scan.h"

namespace strpack::unpack {

namespace {

// 1 for AVX2, 0 for the baseline, -1 before the first choice.
int g_avx2 = -1;

}  // namespace

bool CpuHasAvx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool NulScanUsesAvx2() {
  if (g_avx2 < 0) UseBaselineNulScan(false);
  return g_avx2 == 1;
}

void UseBaselineNulScan(bool baseline) { g_avx2 = !baseline && CpuHasAvx2() ? 1 : 0; }

}  // namespace strpack::unpack
