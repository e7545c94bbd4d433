// What the CPU offers the programs' fast paths, read once as one word of
// bits: each program chooses its table of kernels from it at its start
// (pack/kernels.h, unpack/kernels.h).

#ifndef STRPACK_RUN_CPU_H_
#define STRPACK_RUN_CPU_H_

#include <cstdint>

namespace strpack {

// The bits of CpuFeatures.
constexpr uint32_t kCpuAvx2 = 1;    // x86-64's AVX2 (with POPCNT and BMI1)
constexpr uint32_t kCpuCrc32c = 2;  // a CRC32C instruction: SSE4.2, or ARMv8's CRC

// The features of this CPU, read on the first call.
uint32_t CpuFeatures();

}  // namespace strpack

#endif  // STRPACK_RUN_CPU_H_
