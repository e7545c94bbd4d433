#include "pack/kernels_xxh3.h"

// Prefetching is of no use for a block just read, which is in the cache.
#define XXH_NO_PREFETCH
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace strpack::pack {

uint64_t HashXxh3(const char* data, size_t size, uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}

}  // namespace strpack::pack
