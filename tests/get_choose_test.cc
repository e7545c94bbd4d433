// Tests of strget's random choice (get/choose.h): the generator's numbers,
// draws that would favour some numbers drawn again, a choice that is
// distinct and covers its range, and that each ordered choice and each
// string of a large range comes up about as often; and that a pick over
// data files never takes an empty string and spreads evenly over the rest.

#include "get/choose.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "get/pick.h"
#include "tests/test_util.h"

namespace strpack::get {
namespace {

// Numbers handed out from a script, in turn.
struct Script {
  std::vector<uint32_t> values;
  size_t next = 0;
};

uint32_t NextScripted(void* state) {
  Script* const script = static_cast<Script*>(state);
  EXPECT_LT(script->next, script->values.size()) << "script used up";
  return script->next < script->values.size() ? script->values[script->next++] : 0;
}

// A generator seeded from the system, as strget's is.
struct Seeded {
  SplitMix mix;
  Numbers numbers{NextSplitMix, &mix};
  Seeded() {
    std::string err;
    EXPECT_TRUE(SeedSplitMix(SystemRandomBytes, &mix, &err)) << err;
  }
};

bool ZeroBytes(void* buf, size_t size, std::string*) {
  memset(buf, 0, size);
  return true;
}

bool FailingBytes(void*, size_t, std::string* err) {
  *err = "getrandom: no";
  return false;
}

// The first numbers of splitmix64 from the state 0, as published with it
// (0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x06C45D188009454F): their
// high halves.
TEST(GetChoose, SplitMixNumbers) {
  SplitMix mix;
  std::string err;
  mix.state = 12345;
  ASSERT_TRUE(SeedSplitMix(ZeroBytes, &mix, &err)) << err;
  EXPECT_EQ(NextSplitMix(&mix), 0xE220A839u);
  EXPECT_EQ(NextSplitMix(&mix), 0x6E789E6Au);
  EXPECT_EQ(NextSplitMix(&mix), 0x06C45D18u);
  EXPECT_FALSE(SeedSplitMix(FailingBytes, &mix, &err));
  EXPECT_EQ(err, "getrandom: no");
}

TEST(GetChoose, BiasedDrawsAreDrawnAgain) {
  struct Row {
    uint32_t bound;
    std::vector<uint32_t> draws;
    uint32_t value;
    size_t used;
  };
  // clang-format off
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
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bound);
    Script script{row.draws};
    EXPECT_EQ(UniformBelow(row.bound, Numbers{NextScripted, &script}), row.value);
    EXPECT_EQ(script.next, row.used);
  }
}

// The steps of the shuffle, draw by draw: each takes the place it draws
// among those left, and a place drawn before holds what was swapped there.
TEST(GetChoose, ShuffleSteps) {
  // Of 0..4: draw 4 of 5 (4), then 0 of 4 (place 1), then 2 of 3 (place 4,
  // which holds 0 since the first step), then 0 of 2 (place 3).
  Script script{{4, 0, 2, 0}};
  EXPECT_EQ(ChooseDistinct(5, 4, Numbers{NextScripted, &script}),
            (std::vector<uint32_t>{4, 1, 0, 3}));
  // The last place of a large range, and nothing for k = 0.
  Script last{{16382}};
  EXPECT_EQ(ChooseDistinct(16383, 1, Numbers{NextScripted, &last}), std::vector<uint32_t>{16382});
  Script none{{}};
  EXPECT_TRUE(ChooseDistinct(10, 0, Numbers{NextScripted, &none}).empty());
}

TEST(GetChoose, DistinctAndInRange) {
  Seeded seeded;
  for (const uint32_t k : {0u, 1u, 5u, 9u, 10u}) {
    SCOPED_TRACE(k);
    const std::vector<uint32_t> chosen = ChooseDistinct(10, k, seeded.numbers);
    EXPECT_EQ(chosen.size(), k);
    EXPECT_EQ(std::set<uint32_t>(chosen.begin(), chosen.end()).size(), k);
    for (const uint32_t c : chosen) EXPECT_LT(c, 10u);
  }
  // The whole of the largest range a data file has.
  const std::vector<uint32_t> chosen = ChooseDistinct(16383, 16383, seeded.numbers);
  EXPECT_EQ(std::set<uint32_t>(chosen.begin(), chosen.end()).size(), 16383u);
}

// Two of four, 24000 times: each of the 12 ordered pairs is expected 2000
// times, with a standard deviation of about 43; a bound of 300 either way
// is seven of them, which chance alone all but never passes.
TEST(GetChoose, OrderedPairsAboutEquallyOften) {
  Seeded seeded;
  std::map<std::pair<uint32_t, uint32_t>, int> counts;
  for (int i = 0; i < 24000; i++) {
    const std::vector<uint32_t> chosen = ChooseDistinct(4, 2, seeded.numbers);
    ASSERT_EQ(chosen.size(), 2u);
    counts[{chosen[0], chosen[1]}]++;
  }
  EXPECT_EQ(counts.size(), 12u);
  for (const auto& [pair, count] : counts) {
    EXPECT_GT(count, 1700) << pair.first << "," << pair.second;
    EXPECT_LT(count, 2300) << pair.first << "," << pair.second;
  }
}

// One of 16383, 163830 times, in ten slices of the range (the last one
// shorter): each slice is expected its share, about 16383 times, with a
// standard deviation of about 121; 800 either way is over six of them.
TEST(GetChoose, LargeRangeEvenlySpread) {
  Seeded seeded;
  constexpr uint32_t kRange = 16383, kSlice = 1639;
  int slices[10] = {};
  for (int i = 0; i < 10 * static_cast<int>(kRange); i++) {
    slices[ChooseDistinct(kRange, 1, seeded.numbers)[0] / kSlice]++;
  }
  for (int s = 0; s < 10; s++) {
    const double expected = 10.0 * (s < 9 ? kSlice : kRange - 9 * kSlice);
    EXPECT_NEAR(slices[s], expected, 800) << "slice " << s;
  }
}

// Picks of one string and of two from data files whose empty strings lie at
// the start, in the middle and at the end: no pick takes one, and each
// string or ordered pair that is not empty comes up about as often. The
// file of 300 strings holds more empty ones than a pick draws before it
// counts the table, so both ways of choosing are taken.
TEST(GetChoose, PicksSkipEmptyStringsEvenly) {
  const std::vector<std::string> mostly_empty = [] {
    std::vector<std::string> strings(300, "");
    for (const size_t i : {0, 100, 200, 299})
      strings[i] = std::string("s").append(std::to_string(i)).append("\n");
    return strings;
  }();
  const std::vector<std::string> few_empty = {"", "a\n", "", "b\n", "c\n", "", "d\n", ""};
  Seeded seeded;
  for (const std::vector<std::string>* strings : {&few_empty, &mostly_empty}) {
    SCOPED_TRACE(strings->size());
    TempDir dir;
    WriteFile(dir.Path("f.dat"), BuildDataFile(*strings));
    DataFiles files;
    std::string err;
    ASSERT_TRUE(OpenEach({dir.Path("f.dat")}, &files, &err)) << err;
    GetOptions options;
    options.mode = GetMode::kRandom;
    // One string, 8000 times: each of the 4 is expected 2000 times, with a
    // standard deviation of about 39; 250 either way is over six of them.
    std::map<uint32_t, int> singles;
    std::vector<Pick> picks;
    for (int i = 0; i < 8000; i++) {
      ASSERT_EQ(ChooseStrings(options, seeded.numbers, &files, &picks, &err), Outcome::kPrinted)
          << err;
      ASSERT_EQ(picks.size(), 1u);
      singles[picks[0].index]++;
    }
    EXPECT_EQ(singles.size(), 4u);
    for (const auto& [index, count] : singles) {
      EXPECT_FALSE((*strings)[index].empty()) << index;
      EXPECT_NEAR(count, 2000, 250) << index;
    }
    // Two strings, 12000 times: each of the 12 ordered pairs is expected
    // 1000 times, with a standard deviation of about 30; 200 either way.
    options.random_count = 2;
    std::map<std::pair<uint32_t, uint32_t>, int> pairs;
    for (int i = 0; i < 12000; i++) {
      ASSERT_EQ(ChooseStrings(options, seeded.numbers, &files, &picks, &err), Outcome::kPrinted)
          << err;
      ASSERT_EQ(picks.size(), 2u);
      pairs[{picks[0].index, picks[1].index}]++;
    }
    EXPECT_EQ(pairs.size(), 12u);
    for (const auto& [pair, count] : pairs) {
      EXPECT_NE(pair.first, pair.second);
      EXPECT_FALSE((*strings)[pair.first].empty() || (*strings)[pair.second].empty());
      EXPECT_NEAR(count, 1000, 200) << pair.first << "," << pair.second;
    }
    CloseOpen(&files);
  }
}

// Across files whose tables the pick counts (more empty strings than it
// draws before counting): each choosable string of either file as often,
// and all four of them when four are asked for, in any order.
TEST(GetChoose, CountedPicksAcrossFiles) {
  const auto file = [](size_t a, size_t b) {
    std::vector<std::string> strings(150, "");
    strings[a] = "a\n";
    strings[b] = "b\n";
    return BuildDataFile(strings);
  };
  TempDir dir;
  WriteFile(dir.Path("f.dat"), file(0, 149));
  WriteFile(dir.Path("g.dat"), file(70, 71));
  DataFiles files;
  std::string err;
  ASSERT_TRUE(OpenEach({dir.Path("f.dat"), dir.Path("g.dat")}, &files, &err)) << err;
  Seeded seeded;
  GetOptions options;
  options.mode = GetMode::kRandom;
  // 8000 picks of one: each of the 4 expected 2000 times, give or take 250.
  std::map<std::pair<size_t, uint32_t>, int> counts;
  std::vector<Pick> picks;
  for (int i = 0; i < 8000; i++) {
    ASSERT_EQ(ChooseStrings(options, seeded.numbers, &files, &picks, &err), Outcome::kPrinted)
        << err;
    ASSERT_EQ(picks.size(), 1u);
    counts[{picks[0].file, picks[0].index}]++;
  }
  const std::set<std::pair<size_t, uint32_t>> choosable = {{0, 0}, {0, 149}, {1, 70}, {1, 71}};
  EXPECT_EQ(counts.size(), 4u);
  for (const auto& [pick, count] : counts) {
    EXPECT_EQ(choosable.count(pick), 1u) << pick.first << ":" << pick.second;
    EXPECT_NEAR(count, 2000, 250) << pick.first << ":" << pick.second;
  }
  options.random_count = 4;
  std::set<std::vector<std::pair<size_t, uint32_t>>> orders;
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(ChooseStrings(options, seeded.numbers, &files, &picks, &err), Outcome::kPrinted)
        << err;
    std::vector<std::pair<size_t, uint32_t>> got;
    for (const Pick& p : picks) got.push_back({p.file, p.index});
    orders.insert(got);
    const std::set<std::pair<size_t, uint32_t>> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct, choosable);
  }
  // 200 draws of 24 orders: fewer than 12 come up with a chance far below
  // one in a million.
  EXPECT_GE(orders.size(), 12u);
  options.random_count = 5;
  EXPECT_EQ(ChooseStrings(options, seeded.numbers, &files, &picks, &err), Outcome::kFailed);
  EXPECT_EQ(err, "5 strings asked for, 4 are not empty");
  CloseOpen(&files);
}

}  // namespace
}  // namespace strpack::get
