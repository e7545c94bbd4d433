// strunpack's AVX2 kernels (x86-64 only), built for AVX2 by target
// attributes alone, so that the rest of the program runs on any CPU.

#ifndef STRPACK_UNPACK_KERNELS_AVX2_H_
#define STRPACK_UNPACK_KERNELS_AVX2_H_

#include "unpack/kernels.h"

namespace strpack::unpack {

#if defined(__x86_64__)
// REQUIRES: the CPU has AVX2 (kCpuAvx2).
extern const UnpackKernels kAvx2Kernels;
#endif

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_KERNELS_AVX2_H_
