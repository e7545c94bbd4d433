// strunpack's kernels: the code that does most of its work, in one table of
// which the best the CPU runs is chosen once, from CpuFeatures (run/cpu.h).
// Tests and fuzzers choose the baseline too, which every machine runs.

#ifndef STRPACK_UNPACK_KERNELS_H_
#define STRPACK_UNPACK_KERNELS_H_

#include <cstdint>
#include <string>

namespace strpack::unpack {

struct BlockWindow;
struct BodyCopy;

struct UnpackKernels {
  const char* name;
  // Copies the bodies of the window (unpack/body_copy.h) to copy->out, a
  // delimiter line after each NUL but the count-th; the output may hold
  // pieces of the block until it is flushed.
  bool (*copy_block)(BodyCopy* copy, const BlockWindow& window, std::string* err);
};

// The table for a CPU with `features`; the baseline for 0.
const UnpackKernels& UnpackKernelsFor(uint32_t features);

// The table in use: UnpackKernelsFor(CpuFeatures()) unless UseBaselineKernels
// said otherwise.
const UnpackKernels& Kernels();

// Makes the baseline the table in use (true), or the best (false).
void UseBaselineKernels(bool baseline);

}  // namespace strpack::unpack

#endif  // STRPACK_UNPACK_KERNELS_H_
