// The block hash compiled for AVX2, in a file of its own that is built with
// it (on x86-64), so that the rest of the program runs on any CPU.

#ifndef STRPACK_PACK_BLOCK_HASH_AVX2_H_
#define STRPACK_PACK_BLOCK_HASH_AVX2_H_

#include <stddef.h>
#include <stdint.h>

namespace strpack::pack {

// REQUIRES: the CPU has AVX2, where this file was built for it.
uint64_t HashAvx2(const char* data, size_t size, uint64_t seed);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_BLOCK_HASH_AVX2_H_
