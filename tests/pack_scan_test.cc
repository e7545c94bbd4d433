// strpack's two passes with tiny blocks: every split point of a few short
// inputs falls on a block edge somewhere, so that what the scanner carries
// from block to block, the CR LF pairs cut in two and the delimiter lines
// that start in the bytes carried before a block are all met, in place of
// long runs on inputs of many blocks.

#include <string>

#include <gtest/gtest.h>

#include "pack/pack.h"
#include "tests/model.h"
#include "tests/test_util.h"

namespace strpack {
namespace {

// Packs dir/in with blocks of `block_size` bytes. Returns the data file, or
// "" with the message in *err.
std::string PackInBlocks(const TempDir& dir, char delimiter, size_t block_size, std::string* err) {
  pack::PackRun run;
  run.options.input_name = dir.Path("in");
  run.options.has_input = true;
  run.options.data_name = dir.Path("in.dat");
  run.options.delimiter = delimiter;
  const bool made = pack::PrepareInput(&run, block_size, err) && pack::CountInput(&run, err) &&
                    pack::MakeDataFile(&run, err);
  pack::CloseInput(&run);
  return made ? ReadFile(dir.Path("in.dat")) : "";
}

TEST(PackScan, EveryBlockSizeOfShortInputs) {
  const struct {
    const char* what;
    std::string text;
    char delimiter;
    // clang-format off
  } cases[] = {
      {"separators", "a\n%%\nbc\n%%\n\n%%\nd", '%'},
      {"sections, four of them", "%-\na\n%-\nb\n%-\n%-\nc\n", '%'},
      {"text after the delimiters", "a\n%%tail\nb\n%-x y\n%%\n", '%'},
      {"percent lines that are text", "%\n %%\n%x\n%%\n%", '%'},
      {"CR LF everywhere", "a\r\nb\r\n%%\r\nc\r\r\n\r\n%-\r\n\r", '%'},
      {"lone CRs", "\ra\rb\n%%\n\r\n%%\r", '%'},
      {"delimiter line at the very end", "a\n%%", '%'},
      {"empty strings", "%%\n%%\n%%\n", '%'},
      {"another delimiting character", "a\n##\n#-\nb\n%%\n", '#'},
      {"one the search compares with, not looks up", "a\n==\n=-\nb\n%%\n", '='},
      {"a delimiter line of 64 bytes and more", "a\n%%" + std::string(70, 't') + "\nb\n%%\nc", '%'},
      {"CR as delimiting character", "a\n\r\r\n\r-\nb\n\r\r", '\r'},
      {"a long line", std::string(300, 'x') + "\n%%\n" + std::string(70, 'y'), '%'},
      {"a CR LF chunks before its string's end", "a\r\n" + std::string(140, 'b') + "\n%%\nc\n%%\n", '%'},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = model::ModelDataFile(model::ModelText(c.text, c.delimiter));
    for (size_t block = 1; block <= c.text.size() + 2; block++) {
      SCOPED_TRACE("block size " + std::to_string(block));
      TempDir dir;
      WriteFile(dir.Path("in"), c.text);
      std::string err;
      EXPECT_EQ(PackInBlocks(dir, c.delimiter, block, &err), expected) << err;
      if (HasFailure()) return;
    }
  }
}

// A NUL is refused, and named by its line, wherever the blocks split.
TEST(PackScan, NulAtEveryBlockSize) {
  const std::string text = Bytes("a\r\nb\n%%\nc\0d\n");
  for (size_t block = 1; block <= text.size() + 1; block++) {
    SCOPED_TRACE("block size " + std::to_string(block));
    TempDir dir;
    WriteFile(dir.Path("in"), text);
    std::string err;
    EXPECT_EQ(PackInBlocks(dir, '%', block, &err), "");
    EXPECT_EQ(err, dir.Path("in") + ": line 4: holds a NUL byte, which a data file cannot store");
    EXPECT_FALSE(FileExists(dir.Path("in.dat")));
  }
}

}  // namespace
}  // namespace strpack
