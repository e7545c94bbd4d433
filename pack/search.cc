#include "pack/search.h"

#include <initializer_list>

#include "io/cpu.h"
namespace strpack::pack {

namespace {

int g_search = -1;  // 1 AVX2, 0 the baseline, -1 not chosen yet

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

bool SearchUsesAvx2() {
  if (g_search < 0) UseBaselineSearch(false);
  return g_search == 1;
}

void UseBaselineSearch(bool baseline) {
  g_search = !baseline && (CpuFeatures() & kCpuAvx2) != 0 ? 1 : 0;
}

}  // namespace strpack::pack
