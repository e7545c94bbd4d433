#include "pack/search.h"

#include <initializer_list>

namespace strpack::pack {

namespace {

// 1 for AVX2, 0 for the baseline, -1 before the first choice.
int g_avx2 = -1;

}  // namespace

Targets MakeTargets(char delimiter) {
  Targets targets{delimiter, true, {}};
  for (uint8_t& entry : targets.table) entry = 0x80;
  for (const char target : {delimiter, '\r', '\0'}) {
    const auto u = static_cast<uint8_t>(target);
    uint8_t* const entry = &targets.table[u & 0x0F];
    if (u > 0x7F || (*entry != 0x80 && *entry != u)) targets.by_table = false;
    *entry = u;
  }
  return targets;
}

bool CpuHasAvx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool SearchUsesAvx2() {
  if (g_avx2 < 0) UseBaselineSearch(false);
  return g_avx2 == 1;
}

void UseBaselineSearch(bool baseline) { g_avx2 = !baseline && CpuHasAvx2() ? 1 : 0; }

}  // namespace strpack::pack
