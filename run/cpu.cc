/*
 * Asks the compiler's runtime on x86-64 and the kernel's auxiliary vector on arm64 Linux;
 * elsewhere no bit is set.
 */
#include "run/cpu.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace strpack {

namespace {

uint32_t ReadCpuFeatures() {
  uint32_t features = 0;
#if defined(__x86_64__)
  __builtin_cpu_init();
  // One bit stands for all three, so lacking any leaves it clear.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("bmi")) {
    features |= kCpuAvx2;
  }
  if (__builtin_cpu_supports("sse4.2")) features |= kCpuCrc32c;
#elif defined(__aarch64__) && defined(__linux__)
  // HWCAP_CRC32, bit 7 of the kernel's word for arm64.
  if ((getauxval(AT_HWCAP) & (1UL << 7)) != 0) features |= kCpuCrc32c;
#endif
  return features;
}

}  // namespace

uint32_t CpuFeatures() {
  // Initialized once, even when threads race to the first call.
  static const uint32_t features = ReadCpuFeatures();
  return features;
}

}  // namespace strpack
