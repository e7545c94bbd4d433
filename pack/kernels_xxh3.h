// The block hash where the CPU has no CRC32C instruction: XXH3, fast in
// plain code, from the xxHash header.

#ifndef STRPACK_PACK_KERNELS_XXH3_H_
#define STRPACK_PACK_KERNELS_XXH3_H_

#include <cstddef>
#include <cstdint>

namespace strpack::pack {

uint64_t HashXxh3(const char* data, size_t size, uint64_t seed);

}  // namespace strpack::pack

#endif  // STRPACK_PACK_KERNELS_XXH3_H_
