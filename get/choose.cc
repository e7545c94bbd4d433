/*
 * Turns eight bytes from the kernel into a stream of 32-bit numbers, and that stream into distinct
 * picks. SeedSplitMix fills the state that NextSplitMix advances; Numbers carries the two as a
 * function and an untyped pointer. Each shuffle step spends one bounded draw from it, so the picks
 * follow wholly from the seed.
 */
#include "get/choose.h"

#include <sys/random.h>

#include <cassert>
#include <cerrno>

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
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SeedSplitMix(RandomBytes random, SplitMix* mix, std::string* err) {
  unsigned char raw[8];
  if (!random(raw, sizeof raw, err)) return false;
  mix->state = 0;
  for (const unsigned char b : raw) mix->state = mix->state << 8 | b;
  return true;
}

uint32_t NextSplitMix(void* mix) {
  uint64_t& state = static_cast<SplitMix*>(mix)->state;
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

uint32_t UniformBelow(uint32_t bound, const Numbers& numbers) {
  assert(bound > 0);
  // 2^32 mod bound, in 32-bit arithmetic.
  const uint32_t skip = static_cast<uint32_t>(-bound) % bound;
  for (;;) {
    const uint32_t r = numbers.next(numbers.state);
    // With bound 6, skip is 4: draws 0 to 3 are refused, and the 4294967292 left split evenly into
    // 6 remainders.
    if (r >= skip) return r % bound;
  }
}

uint32_t NextInShuffle(Shuffle* shuffle, const Numbers& numbers) {
  assert(shuffle->steps < shuffle->n);
  std::map<uint32_t, uint32_t>& moved = shuffle->moved;
  const auto at = [&moved](uint32_t place) {
    const auto it = moved.find(place);
    return it == moved.end() ? place : it->second;
  };
  const uint32_t i = shuffle->steps++;
  const uint32_t j = i + UniformBelow(shuffle->n - i, numbers);
  const uint32_t chosen = at(j);
  // Place i is never drawn again; place j now holds what i held.
  if (j != i) moved[j] = at(i);
  // Erased only after at(i) was read above. With n = 5, a first step drawing j = 3 returns 3 and
  // leaves moved[3] = 0; a second drawing 3 returns 0 and leaves moved[3] = 1.
  moved.erase(i);
  return chosen;
}

std::vector<uint32_t> ChooseDistinct(uint32_t n, uint32_t k, const Numbers& numbers) {
  assert(k <= n);
  Shuffle shuffle;
  shuffle.n = n;
  std::vector<uint32_t> chosen;
  chosen.reserve(k);
  for (uint32_t i = 0; i < k; i++) chosen.push_back(NextInShuffle(&shuffle, numbers));
  return chosen;
}

}  // namespace strpack::get
