#include "get/choose.h"

#include <sys/random.h>

#include <cassert>
#include <cerrno>
#include <utility>

#include "common/sys.h"

namespace strpack::get {

bool SystemRandomBytes(void* buf, size_t size, std::string* err) {
  char* const bytes = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = ErrorReport("getrandom");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool UniformBelow(uint32_t bound, RandomBytes random, uint32_t* value, std::string* err) {
  assert(bound > 0);
  // 2^32 mod bound, in 32-bit arithmetic.
  const uint32_t skip = static_cast<uint32_t>(-bound) % bound;
  for (;;) {
    unsigned char raw[4];
    if (!random(raw, sizeof raw, err)) return false;
    const uint32_t r = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                       static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
    if (r >= skip) {
      *value = r % bound;
      return true;
    }
  }
}

bool ChooseDistinct(uint32_t begin, uint32_t end, uint32_t k, RandomBytes random,
                    std::vector<uint32_t>* chosen, std::string* err) {
  assert(begin <= end && k <= end - begin);
  // The first k steps of a Fisher-Yates shuffle of the whole range.
  std::vector<uint32_t> pool(end - begin);
  for (uint32_t i = 0; i < pool.size(); i++) pool[i] = begin + i;
  for (uint32_t i = 0; i < k; i++) {
    uint32_t j;
    if (!UniformBelow(static_cast<uint32_t>(pool.size()) - i, random, &j, err)) return false;
    std::swap(pool[i], pool[i + j]);
  }
  pool.resize(k);
  *chosen = std::move(pool);
  return true;
}

}  // namespace strpack::get
