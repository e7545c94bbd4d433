// Strings chosen at random for strget -r: each set of distinct strings, and
// each order of them, as likely as any other.

#ifndef STRPACK_GET_CHOOSE_H_
#define STRPACK_GET_CHOOSE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace strpack::get {

// Fills `buf` with `size` random bytes. Returns false with the message in
// *err when it cannot.
using RandomBytes = bool (*)(void* buf, size_t size, std::string* err);

// Random bytes from the system's generator (getrandom).
bool SystemRandomBytes(void* buf, size_t size, std::string* err);

// A source of 32-bit numbers, each value as likely as any other: next(state).
struct Numbers {
  uint32_t (*next)(void* state);
  void* state;
};

// splitmix64: seeded once from the system, then a few arithmetic steps a
// number, where a generator of the standard library costs more to start than
// a run of strget takes.
struct SplitMix {
  uint64_t state = 0;
};

// Seeds *mix with 8 bytes of `random`.
bool SeedSplitMix(RandomBytes random, SplitMix* mix, std::string* err);

// The next number of the SplitMix at `mix`: the high half of its step.
uint32_t NextSplitMix(void* mix);

// REQUIRES: bound > 0. A number below `bound`, each as likely: draws below
// 2^32 mod bound are drawn again, so that no remainder comes up more often
// than another.
uint32_t UniformBelow(uint32_t bound, const Numbers& numbers);

// A shuffle of 0 .. n-1 taken a step at a time: it keeps only the places
// that its steps moved, so that k steps cost k and not n.
struct Shuffle {
  uint32_t n = 0;
  uint32_t steps = 0;                  // numbers handed out so far
  std::map<uint32_t, uint32_t> moved;  // moved[p]: what place p holds, where not p
};

// REQUIRES: shuffle->steps < shuffle->n. The next number of the shuffle,
// none handed out before: every order of them is as likely as any other.
uint32_t NextInShuffle(Shuffle* shuffle, const Numbers& numbers);

// REQUIRES: k <= n. `k` distinct numbers below `n`, in the order drawn: the
// first k steps of a Shuffle of n.
std::vector<uint32_t> ChooseDistinct(uint32_t n, uint32_t k, const Numbers& numbers);

}  // namespace strpack::get

#endif  // STRPACK_GET_CHOOSE_H_
