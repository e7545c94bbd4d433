// strpack's kernels beside the scans: each table's lengths, offset table
// entries and comparison of a held text with its second read, against values
// worked out here and against the baseline on the same random inputs.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/kernels.h"
#include "tests/search_paths.h"

namespace strpack {
namespace {

class PackKernelsEach : public testing::TestWithParam<SearchPath> {};

// Starts of bodies of the given lengths, each body followed by its NUL.
std::vector<uint32_t> StartsOf(const std::vector<uint32_t>& lengths) {
  std::vector<uint32_t> starts = {0};
  for (uint32_t length : lengths) starts.push_back(starts.back() + length + 1);
  return starts;
}

TEST_P(PackKernelsEach, LengthsOfTheBodiesBeforeTheLast) {
  const pack::PackKernels& k = *GetParam().kernels;
  // clang-format off
  struct Case { std::vector<uint32_t> lengths; uint32_t longest, shortest; };
  const Case cases[] = {
      {{5}, 5, 5},
      {{0, 7, 3}, 7, 0},
      {{65535, 65536, 1}, 65536, 1},
      // Enough bodies that a vector loop has a tail.
      {{9, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 30, 2}, 30, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The last start ends the last body: the bodies before it are `lengths`.
    const std::vector<uint32_t> starts = StartsOf(c.lengths);
    uint32_t longest = 0, shortest = 0;
    k.lengths_before_last(starts.data(), starts.size(), &longest, &shortest);
    EXPECT_EQ(longest, c.longest) << testing::PrintToString(c.lengths);
    EXPECT_EQ(shortest, c.shortest) << testing::PrintToString(c.lengths);
  }
}

TEST_P(PackKernelsEach, TableEntriesAreLittleEndianOffsets) {
  const pack::PackKernels& k = *GetParam().kernels;
  const std::vector<uint32_t> starts = {0, 2, 0x10000, 0xFFFFFF};
  std::string entries(starts.size() * 4, '\xAA');
  k.encode_entries(starts.data(), starts.size(), 28, entries.data());
  const std::string expected(
      "\x1C\x00\x00\x00"
      "\x1E\x00\x00\x00"
      "\x1C\x00\x01\x00"
      "\x1B\x00\x00\x01",
      16);
  EXPECT_EQ(entries, expected);
}

TEST_P(PackKernelsEach, SameBytesSeesEveryByteAtEveryLength) {
  const pack::PackKernels& k = *GetParam().kernels;
  for (size_t size = 0; size <= 200; size++) {
    std::string a(size, 'x'), b(size, 'x');
    EXPECT_TRUE(k.same_bytes(a.data(), b.data(), size)) << size;
    for (size_t at = 0; at < size; at++) {
      b[at] = static_cast<char>(b[at] ^ 0x80);
      EXPECT_FALSE(k.same_bytes(a.data(), b.data(), size)) << size << " at " << at;
      b[at] = a[at];
    }
  }
}

TEST_P(PackKernelsEach, AgreesWithTheBaselineOnRandomInputs) {
  const pack::PackKernels& k = *GetParam().kernels;
  const pack::PackKernels& base = pack::PackKernelsFor(0);
  std::mt19937 random(20270104);
  for (int round = 0; round < 200; round++) {
    const size_t count = 1 + random() % 300;
    std::vector<uint32_t> lengths(count);
    for (uint32_t& length : lengths) length = random() % (round % 2 ? 70000 : 90);
    const std::vector<uint32_t> starts = StartsOf(lengths);
    uint32_t got[2], want[2];
    k.lengths_before_last(starts.data(), starts.size(), &got[0], &got[1]);
    base.lengths_before_last(starts.data(), starts.size(), &want[0], &want[1]);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    std::string got_entries(starts.size() * 4, '\0'), want_entries(starts.size() * 4, '\1');
    k.encode_entries(starts.data(), starts.size(), 20 + 4 * count, got_entries.data());
    base.encode_entries(starts.data(), starts.size(), 20 + 4 * count, want_entries.data());
    EXPECT_EQ(got_entries, want_entries);
    std::string a(random() % 5000, '\0');
    for (char& c : a) c = static_cast<char>(random());
    std::string b = a;
    if (!b.empty() && round % 3 != 0)
      b[random() % b.size()] ^= static_cast<char>(1 + random() % 255);
    EXPECT_EQ(k.same_bytes(a.data(), b.data(), a.size()),
              base.same_bytes(a.data(), b.data(), a.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, PackKernelsEach, testing::ValuesIn(SearchPaths()), SearchPathName);

}  // namespace
}  // namespace strpack
