// Tests of strget's random choice (get/choose.h): draws that would favour
// some numbers are drawn again, the choice is distinct and covers its range,
// each ordered choice comes up about as often, and a failing source fails.

#include "get/choose.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace strpack::get {
namespace {

// A source that hands out the 32-bit little-endian numbers of g_script in
// turn, and fails once they are used up.
std::vector<uint32_t> g_script;
size_t g_next = 0;

bool ScriptedBytes(void* buf, size_t size, std::string* err) {
  if (size != 4 || g_next >= g_script.size()) {
    *err = "script: used up";
    return false;
  }
  const uint32_t v = g_script[g_next++];
  const unsigned char bytes[4] = {static_cast<unsigned char>(v),
                                  static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 24)};
  memcpy(buf, bytes, 4);
  return true;
}

void Script(std::vector<uint32_t> values) {
  g_script = std::move(values);
  g_next = 0;
}

TEST(GetChoose, BiasedDrawsAreDrawnAgain) {
  struct Row {
    uint32_t bound;
    std::vector<uint32_t> draws;
    uint32_t value;
    size_t used;
  };
  const std::vector<Row> rows = {
      // 2^32 mod 3 is 1: the draw 0 would make 0 likelier than 1 and 2.
      {3, {0, 5}, 2, 2},
      {3, {1}, 1, 1},
      {3, {0xFFFFFFFF}, 0, 1},
      // 2^32 mod (2^31 + 1) is 2^31 - 1.
      {0x80000001u, {0x7FFFFFFD, 0x7FFFFFFE, 0x7FFFFFFF}, 0x7FFFFFFF, 3},
      {0x80000001u, {0xFFFFFFFF}, 0x7FFFFFFE, 1},
      // A power of two wastes no draw.
      {4, {0, 7}, 0, 1},
      {1, {123456}, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bound);
    Script(row.draws);
    uint32_t value = 99;
    std::string err;
    ASSERT_TRUE(UniformBelow(row.bound, ScriptedBytes, &value, &err)) << err;
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(g_next, row.used);
  }
}

TEST(GetChoose, FailingSourceFails) {
  Script({});
  std::vector<uint32_t> chosen;
  std::string err;
  EXPECT_FALSE(ChooseDistinct(0, 10, 3, ScriptedBytes, &chosen, &err));
  EXPECT_EQ(err, "script: used up");
}

TEST(GetChoose, DistinctAndInRange) {
  for (const uint32_t k : {0u, 1u, 5u, 9u, 10u}) {
    SCOPED_TRACE(k);
    std::vector<uint32_t> chosen;
    std::string err;
    ASSERT_TRUE(ChooseDistinct(100, 110, k, SystemRandomBytes, &chosen, &err)) << err;
    EXPECT_EQ(chosen.size(), k);
    EXPECT_EQ(std::set<uint32_t>(chosen.begin(), chosen.end()).size(), k);
    for (const uint32_t c : chosen) {
      EXPECT_GE(c, 100u);
      EXPECT_LT(c, 110u);
    }
  }
  // The whole of the largest range a data file has.
  std::vector<uint32_t> chosen;
  std::string err;
  ASSERT_TRUE(ChooseDistinct(0, 16383, 16383, SystemRandomBytes, &chosen, &err)) << err;
  EXPECT_EQ(std::set<uint32_t>(chosen.begin(), chosen.end()).size(), 16383u);
}

// Two of four, 24000 times: each of the 12 ordered pairs is expected 2000
// times, with a standard deviation of about 43; a bound of 300 either way
// is seven of them, which chance alone all but never passes.
TEST(GetChoose, OrderedPairsAboutEquallyOften) {
  std::map<std::pair<uint32_t, uint32_t>, int> counts;
  for (int i = 0; i < 24000; i++) {
    std::vector<uint32_t> chosen;
    std::string err;
    ASSERT_TRUE(ChooseDistinct(10, 14, 2, SystemRandomBytes, &chosen, &err)) << err;
    counts[{chosen[0], chosen[1]}]++;
  }
  EXPECT_EQ(counts.size(), 12u);
  for (const auto& [pair, count] : counts) {
    EXPECT_GT(count, 1700) << pair.first << "," << pair.second;
    EXPECT_LT(count, 2300) << pair.first << "," << pair.second;
  }
}

}  // namespace
}  // namespace strpack::get
