/*
 * Turns what the CPU reports into a stored choice that later calls read back.
 */
#include "io/cpu.h"

namespace strpack {

bool CpuHasAvx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool UsesAvx2(Avx2Choice* choice) {
  // A 0 or 1 set earlier by ChooseBaseline stands.
  if (choice->chosen < 0) ChooseBaseline(choice, false);
  return choice->chosen == 1;
}

void ChooseBaseline(Avx2Choice* choice, bool baseline) {
  choice->chosen = !baseline && CpuHasAvx2() ? 1 : 0;
}

}  // namespace strpack
