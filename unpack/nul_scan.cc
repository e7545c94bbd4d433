/*
 * Keeps the choice of NUL search in one variable that all callers share, whichever file they are
 * in.
 */
#include "unpack/nul_scan.h"

#include "io/cpu.h"
namespace strpack::unpack {

namespace {

Avx2Choice g_nul_scan;

}  // namespace

bool NulScanUsesAvx2() { return UsesAvx2(&g_nul_scan); }

void UseBaselineNulScan(bool baseline) { ChooseBaseline(&g_nul_scan, baseline); }

}  // namespace strpack::unpack
