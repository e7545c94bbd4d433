// strpack's AVX2 kernels (x86-64 only), built for AVX2 by target attributes
// alone, so that the rest of the program runs on any CPU.

#ifndef STRPACK_PACK_KERNELS_AVX2_H_
#define STRPACK_PACK_KERNELS_AVX2_H_

#include "pack/kernels.h"

namespace strpack::pack {

#if defined(__x86_64__)
// REQUIRES: the CPU has AVX2 and SSE4.2 (kCpuAvx2, kCpuCrc32c).
extern const PackKernels kAvx2Kernels;
#endif

}  // namespace strpack::pack

#endif  // STRPACK_PACK_KERNELS_AVX2_H_
