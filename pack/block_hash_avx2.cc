// Built with -mavx2 on x86-64 (CMakeLists.txt), elsewhere as the plain hash.
// Everything the hash's header defines here is local to this file, and no
// other header is included, so no code built for AVX2 is shared with the
// rest of the program.
#include "pack/block_hash_avx2.h"

// Prefetching is of no use for a block just read, which is in the cache.
#define XXH_NO_PREFETCH
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace strpack::pack {

uint64_t HashAvx2(const char* data, size_t size, uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}

}  // namespace strpack::pack
