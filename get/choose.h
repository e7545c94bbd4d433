// Strings chosen at random for strget -r: each set of distinct strings, and
// each order of them, as likely as any other.

#ifndef STRPACK_GET_CHOOSE_H_
#define STRPACK_GET_CHOOSE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace strpack::get {

// Fills `buf` with `size` random bytes. Returns false with the message in
// *err when it cannot.
using RandomBytes = bool (*)(void* buf, size_t size, std::string* err);

// Random bytes from the system's generator (getrandom).
bool SystemRandomBytes(void* buf, size_t size, std::string* err);

// REQUIRES: bound > 0. A number below `bound`, each as likely: 32-bit draws
// below 2^32 mod bound are drawn again, so that no remainder comes up more
// often than another.
bool UniformBelow(uint32_t bound, RandomBytes random, uint32_t* value, std::string* err);

// REQUIRES: k <= end - begin. `k` distinct numbers from [begin, end) into
// *chosen, in the order drawn.
bool ChooseDistinct(uint32_t begin, uint32_t end, uint32_t k, RandomBytes random,
                    std::vector<uint32_t>* chosen, std::string* err);

}  // namespace strpack::get

#endif  // STRPACK_GET_CHOOSE_H_
