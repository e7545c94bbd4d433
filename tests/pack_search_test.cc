// strpack's search for the bytes that matter, on both of its paths: that it
// gives every chunk that holds one, with the right bits and nothing outside
// its range, and that both passes built on it agree with the reference
// model on inputs long enough for the vector code.

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/kernels.h"
#include "pack/pack.h"
#include "pack/search.h"
#include "tests/model.h"
#include "tests/search_paths.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

using pack::ChunkBits;
using pack::Targets;

// A chunk as the search gives it: where it starts and its bits.
struct FoundChunk {
  size_t at;
  uint64_t newline, delimiter, cr, nul;
  bool operator==(const FoundChunk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FoundChunk& c) {
  return os << "{at " << c.at << std::hex << ", nl " << c.newline << ", delim " << c.delimiter
            << ", cr " << c.cr << ", nul " << c.nul << std::dec << "}";
}

// Every chunk that the search in use gives over [begin, end).
std::vector<FoundChunk> Walk(const char* begin, const char* end, const Targets& targets) {
  std::vector<FoundChunk> found;
  for (const char* p = begin; p < end;) {
    ChunkBits bits;
    const char* const at = pack::Kernels().next_chunk(p, end, targets, &bits);
    if (at == end) break;
    found.push_back(
        {static_cast<size_t>(at - begin), bits.newline, bits.delimiter, bits.cr, bits.nul});
    p = at + pack::kChunkSize;
  }
  return found;
}

// What the search must give: each chunk of 64 bytes from the start (the
// last one shorter) that holds the delimiting character, CR or NUL, with
// the bits of its bytes, and none of the bytes past the range.
std::vector<FoundChunk> Expected(const std::string& bytes, size_t begin, size_t end,
                                 char delimiter) {
  std::vector<FoundChunk> found;
  for (size_t chunk = begin; chunk < end; chunk += 64) {
    FoundChunk c{chunk - begin, 0, 0, 0, 0};
    for (size_t i = chunk; i < end && i < chunk + 64; i++) {
      const uint64_t bit = uint64_t{1} << (i - chunk);
      if (bytes[i] == '\n') c.newline |= bit;
      if (bytes[i] == delimiter) c.delimiter |= bit;
      if (bytes[i] == '\r') c.cr |= bit;
      if (bytes[i] == '\0') c.nul |= bit;
    }
    if ((c.delimiter | c.cr | c.nul) != 0) found.push_back(c);
  }
  return found;
}

// '%' goes by the table; '=' shares its low four bits with CR and '@' with
// NUL, which a table cannot tell apart, so that stretches without them are
// passed over by comparisons instead.
const char kDelimiters[] = {'%', '#', '=', '@', '\r'};

TEST(Targets, TableOnlyWhereNoTwoShareTheirLowBits) {
  EXPECT_TRUE(pack::MakeTargets('%').by_table);
  EXPECT_TRUE(pack::MakeTargets('#').by_table);
  EXPECT_TRUE(pack::MakeTargets('\r').by_table);
  EXPECT_FALSE(pack::MakeTargets('=').by_table);
  EXPECT_FALSE(pack::MakeTargets('@').by_table);
}

TEST_P(OnEachSearchPath, GivesEveryChunkWithATargetAndItsBits) {
  std::mt19937 rng(11);
  // Bytes above 0x7F share low bits with the targets, and are none.
  const char alphabet[] = {'x', '\n', '\xA5', '\x8D', '\x80', '\xA3', '%',
                           '#', '\r', '\0',   '\n',   '0',    '=',    '@'};
  for (int round = 0; round < 3000; round++) {
    // Targets as often as every byte or as rare as one in a few hundred;
    // the bytes around the range are targets too, and must not be given.
    const size_t length = rng() % 600, start = 1 + rng() % 70, density = 1 + rng() % 300;
    std::string bytes;
    for (size_t i = 0; i < start + length + 70; i++) bytes += "\n%#\r\0=@"[i % 7];
    for (size_t i = start; i < start + length; i++) {
      bytes[i] = rng() % density == 0 ? alphabet[6 + rng() % 8] : alphabet[rng() % 6];
    }
    for (const char delimiter : kDelimiters) {
      const char* const base = bytes.data();
      ASSERT_EQ(Walk(base + start, base + start + length, pack::MakeTargets(delimiter)),
                Expected(bytes, start, start + length, delimiter))
          << "round " << round << ", " << length << " bytes from offset " << start << ", delimiter "
          << static_cast<int>(delimiter);
    }
  }
}

// Targets far apart, where whole stretches are passed over at once: one at
// each position that ends or starts a step.
TEST_P(OnEachSearchPath, FindsLoneTargetsAtStepEdges) {
  const std::vector<size_t> positions = {0,   1,   63,  64,  65,  127,  128,
                                         129, 191, 192, 255, 256, 4000, 4095};
  const std::string plain(4096, 'x');
  for (const char target : {'%', '\r', '\0'}) {
    for (const size_t at : positions) {
      SCOPED_TRACE("target " + std::to_string(target) + " at " + std::to_string(at));
      std::string bytes = plain;
      bytes[at] = target;
      const std::vector<FoundChunk> expected = Expected(bytes, 0, bytes.size(), '%');
      ASSERT_EQ(expected.size(), 1u);
      EXPECT_EQ(Walk(bytes.data(), bytes.data() + bytes.size(), pack::MakeTargets('%')), expected);
      // Ending the range just before the target hides it.
      EXPECT_EQ(Walk(bytes.data(), bytes.data() + at, pack::MakeTargets('%')),
                std::vector<FoundChunk>{});
    }
  }
}

// A text of many kinds of lines, some long, built from `rng`.
std::string MixedText(std::mt19937* rng, size_t lines) {
  const char* const kinds[] = {"%%",   "%-",    "%%tail", "%-x y", "%",  "% text", "%x",
                               "a%%b", "plain", "",       "a\r",   "\r", "b\r\rc", "%%\r"};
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

// A delimiter line moved one byte at a time across a chunk's end and a
// block's end, after a string with or without a CR: its two characters and
// its newline split in every way, where a chunk's masks see all of it or
// only its start.
TEST_P(OnEachSearchPath, DelimiterLineAcrossChunkEnds) {
  const char* const lines[] = {"%%\n", "%-\n", "%%tail\n", "%%\r\n", "%\n"};
  const char* const befores[] = {"", "a\r\n", "b\rc\n"};
  TempDir dir;
  for (const char* line : lines) {
    for (const char* before : befores) {
      for (size_t pad = 40; pad < 140; pad++) {
        const std::string text = std::string(pad, 'x') + "\n" + before + line + "y\n%%\nz\n";
        SCOPED_TRACE("line " + testing::PrintToString(std::string(line)) + " after " +
                     testing::PrintToString(std::string(before)) + ", pad " + std::to_string(pad));
        const std::string expected = model::ModelDataFile(model::ModelText(text, '%'));
        WriteFile(dir.Path("in"), text);
        for (const size_t block : {size_t{64}, size_t{128}, kReadSize}) {
          std::string err;
          ASSERT_EQ(PackInBlocks(dir, block, &err), expected)
              << "blocks of " << block << ": " << err;
        }
      }
    }
  }
}

TEST_P(OnEachSearchPath, NulAnywhereIsRefusedWithItsLine) {
  std::string text;
  for (int line = 0; line < 40; line++) text += std::string(69, 'a' + line % 26) + "\n";
  for (const size_t at : {size_t{0}, size_t{63}, size_t{64}, size_t{127}, size_t{128}, size_t{1000},
                          text.size() - 1}) {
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
