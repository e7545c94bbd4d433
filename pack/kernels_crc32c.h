// The block hash by the CPU's CRC32C instruction (SSE4.2 on x86-64, ARMv8's
// CRC on arm64): eight CRC32C chains over interleaved 8-byte words, so that
// the instruction's latency costs no time, folded into 64 bits. It tells a
// block another writer changed, which is all the writing pass asks (the
// writer could change the input anyway); it is no proof against one who
// chooses bytes to collide.

#ifndef STRPACK_PACK_KERNELS_CRC32C_H_
#define STRPACK_PACK_KERNELS_CRC32C_H_

#include <cstddef>
#include <cstdint>

namespace strpack::pack {

// Whether this build has HashCrc32c (on x86-64 and arm64).
#if defined(__x86_64__) || defined(__aarch64__)
#define STRPACK_HAVE_CRC32C 1

// REQUIRES: the CPU has the instruction (kCpuCrc32c).
uint64_t HashCrc32c(const char* data, size_t size, uint64_t seed);
#endif

}  // namespace strpack::pack

#endif  // STRPACK_PACK_KERNELS_CRC32C_H_
