#include "unpack/kernels_avx2.h"

#if defined(__x86_64__)

#include "unpack/body_copy.h"
#include "unpack/kernels_x86.h"

namespace strpack::unpack {

namespace {

// Everything the loops call is inlined (flatten), so that the whole copy is
// built for AVX2.
__attribute__((target("avx2,popcnt,bmi"), flatten)) bool CopyBlockAvx2(BodyCopy* copy,
                                                                       const BlockWindow& window,
                                                                       std::string* err) {
  return CopyBlockWalking<CopyStepsAvx2, NextNulChunkAvx2>(copy, window, err);
}

}  // namespace

const UnpackKernels kAvx2Kernels = {"avx2", CopyBlockAvx2};

}  // namespace strpack::unpack

#endif
