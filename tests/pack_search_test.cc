// strpack's search for the bytes that matter, on both of its paths: that it
// gives every needle in order and nothing outside its range, and that both
// passes built on it agree with the reference model on inputs long enough
// for the vector code.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/pack.h"
#include "pack/search.h"
#include "tests/model.h"
#include "tests/search_paths.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

using pack::Needles;

// Every position that a NeedleScan over [begin, end) gives, as offsets.
std::vector<size_t> Walk(const char* begin, const char* end, const Needles& needles) {
  std::vector<size_t> found;
  pack::NeedleScan scan = pack::StartNeedleScan(begin, end, needles);
  for (const char* p; (p = pack::NextNeedle(&scan)) != end;) {
    found.push_back(static_cast<size_t>(p - begin));
    if (found.size() > static_cast<size_t>(end - begin)) break;  // a scan that never ends
  }
  return found;
}

// What the scan must give: `line_start` only after a newline, which the byte
// before the range may be.
std::vector<size_t> Expected(const std::string& bytes, size_t begin, size_t end,
                             const Needles& needles) {
  std::vector<size_t> found;
  for (size_t i = begin; i < end; i++) {
    const char c = bytes[i];
    if (c == needles.a || c == needles.b || (c == needles.line_start && bytes[i - 1] == '\n')) {
      found.push_back(i - begin);
    }
  }
  return found;
}

const Needles kCountingNeedles = pack::MakeNeedles('%', '\r', '\0');
const Needles kCheckingNeedles = pack::MakeNeedles('%', '\0', '\0');
// CR as the delimiting character: found everywhere, as CR.
const Needles kCrDelimiter = pack::MakeNeedles('\r', '\r', '\0');
// No needle with low bits 0: the table's entry there matches no byte, 0x80
// included.
const Needles kNoNul = pack::MakeNeedles('#', '\r', '\r');

// Needles that share their low four bits, which a table cannot tell apart:
// stretches without them are passed over by comparisons instead.
const Needles kSharedLowBits[] = {pack::MakeNeedles('0', '\r', '\0'),
                                  pack::MakeNeedles('=', '\r', '\0'),
                                  pack::MakeNeedles('@', '\0', '\0')};

TEST(Needles, TableOnlyWhereNoTwoShareTheirLowBits) {
  for (const Needles& needles : {kCountingNeedles, kCheckingNeedles, kCrDelimiter, kNoNul}) {
    EXPECT_TRUE(needles.by_table) << needles.line_start;
  }
  for (const Needles& needles : kSharedLowBits) {
    EXPECT_FALSE(needles.by_table) << needles.line_start;
  }
}

TEST_P(OnEachSearchPath, GivesEveryNeedleInOrder) {
  std::mt19937 rng(11);
  // Bytes above 0x7F share low bits with the needles, and are none;
  // newlines make line starts.
  const char alphabet[] = {'x', '\n', '\xA5', '\x8D', '\x80', '\xA3',
                           '%', '#', '\r', '\0', '\n', '0', '=', '@'};
  for (int round = 0; round < 3000; round++) {
    // Needles as often as every byte or as rare as one in a few hundred;
    // the bytes around the range are needles too, and must not be given.
    // The byte before the range, which decides whether its first byte
    // starts a line, is random as well.
    const size_t length = rng() % 400, start = 1 + rng() % 70, density = 1 + rng() % 300;
    std::string bytes;
    for (size_t i = 0; i < start + length + 70; i++) bytes += "\n%#\r\0"[i % 5];
    for (size_t i = start - 1; i < start + length; i++) {
      bytes[i] = rng() % density == 0 ? alphabet[6 + rng() % 8] : alphabet[rng() % 6];
    }
    for (const Needles& needles : {kCountingNeedles, kCheckingNeedles, kCrDelimiter, kNoNul,
                                   kSharedLowBits[0], kSharedLowBits[1], kSharedLowBits[2]}) {
      const char* const base = bytes.data();
      ASSERT_EQ(Walk(base + start, base + start + length, needles),
                Expected(bytes, start, start + length, needles))
          << "round " << round << ", " << length << " bytes from offset " << start
          << ", needle at line starts " << needles.line_start;
    }
  }
}

// Needles far apart, where whole stretches are passed over at once: one at
// each position that ends or starts a step, alone and all together.
TEST_P(OnEachSearchPath, FindsLoneNeedlesAtStepEdges) {
  const std::vector<size_t> positions = {0,   1,   63,  64,  65,   127,  128,
                                         129, 191, 192, 255, 256, 4000, 4095};
  // One byte before the range, which it does not search.
  const std::string plain = "x" + std::string(4096, 'x');
  std::string all = plain;
  for (const size_t at : positions) {
    SCOPED_TRACE("needle at " + std::to_string(at));
    const auto walk = [](const std::string& bytes, size_t length) {
      return Walk(bytes.data() + 1, bytes.data() + 1 + length, kCountingNeedles);
    };
    std::string bytes = plain;
    bytes[1 + at] = '\r';
    all[1 + at] = at % 2 ? '\r' : '\0';
    EXPECT_EQ(walk(bytes, 4096), std::vector<size_t>{at});
    // Ending the range just before the needle hides it.
    EXPECT_EQ(walk(bytes, at), std::vector<size_t>{});
    // The delimiting character counts after a newline only, the one before
    // the range included.
    bytes = plain;
    bytes[1 + at] = '%';
    EXPECT_EQ(walk(bytes, 4096), std::vector<size_t>{});
    bytes[at] = '\n';
    EXPECT_EQ(walk(bytes, 4096), std::vector<size_t>{at});
  }
  EXPECT_EQ(Walk(all.data() + 1, all.data() + all.size(), kCountingNeedles), positions);
}

// A text of many kinds of lines, some long, built from `rng`.
std::string MixedText(std::mt19937* rng, size_t lines) {
  const char* const kinds[] = {"%%",    "%-",     "%%tail", "%-x y", "%",  "% text", "%x",
                               "a%%b",  "plain",  "",       "a\r",   "\r", "b\r\rc",  "%%\r"};
  std::string text;
  for (size_t i = 0; i < lines; i++) {
    const unsigned pick = (*rng)() % 20;
    if (pick < 14) {
      text += kinds[pick];
    } else {
      text += std::string(1 + (*rng)() % 300, static_cast<char>('a' + pick));
    }
    text += (*rng)() % 8 == 0 ? "\r\n" : "\n";
  }
  if ((*rng)() % 2) text.pop_back();  // a last line with no line end
  return text;
}

// Packs dir/in in-process with blocks of `block_size` bytes. Returns the
// data file, or "" with the message in *err.
std::string PackInBlocks(const TempDir& dir, size_t block_size, std::string* err) {
  pack::PackRun run;
  run.options.input_name = dir.Path("in");
  run.options.has_input = true;
  run.options.data_name = dir.Path("in.dat");
  const bool made = pack::PrepareInput(&run, block_size, err) && pack::CountInput(&run, err) &&
                    pack::MakeDataFile(&run, err);
  pack::CloseInput(&run);
  return made ? ReadFile(dir.Path("in.dat")) : "";
}

TEST_P(OnEachSearchPath, PackAgreesWithTheModel) {
  std::mt19937 rng(5);
  TempDir dir;
  for (int round = 0; round < 30; round++) {
    const std::string text = MixedText(&rng, 20 + rng() % 400);
    const std::string expected = model::ModelDataFile(model::ModelText(text, '%'));
    WriteFile(dir.Path("in"), text);
    for (const size_t block : {size_t{64}, size_t{1000}, kReadSize}) {
      std::string err;
      ASSERT_EQ(PackInBlocks(dir, block, &err), expected)
          << "round " << round << ", blocks of " << block << ": " << err;
    }
  }
}

TEST_P(OnEachSearchPath, NulAnywhereIsRefusedWithItsLine) {
  std::string text;
  for (int line = 0; line < 40; line++) text += std::string(69, 'a' + line % 26) + "\n";
  for (const size_t at : {size_t{0}, size_t{63}, size_t{64}, size_t{127}, size_t{128},
                          size_t{1000}, text.size() - 1}) {
    SCOPED_TRACE("NUL at " + std::to_string(at));
    std::string with_nul = text;
    with_nul[at] = '\0';
    TempDir dir;
    WriteFile(dir.Path("in"), with_nul);
    std::string err;
    EXPECT_EQ(PackInBlocks(dir, kReadSize, &err), "");
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    EXPECT_EQ(err, dir.Path("in") + ": line " + std::to_string(line) +
                       ": holds a NUL byte, which a data file cannot store");
  }
}

INSTANTIATE_TEST_SUITE_P(Search, OnEachSearchPath, testing::ValuesIn(SearchPaths()),
                         SearchPathName);

}  // namespace
}  // namespace strpack
