// The block hashes that tell strpack's writing pass it reads what the
// counting pass read: on both hash paths, the same blocks pass and any other
// sequence of blocks (one changed, one more, one fewer, two swapped) fails,
// with a hash for each block and with a hash for each group of blocks past
// the hashes' bound.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/block_hash.h"
#include "pack/kernels.h"
#include "tests/search_paths.h"

namespace strpack {
namespace {

using pack::BlockHashes;
using pack::BlockHashRun;

// Hashes `blocks` as the counting pass does, for an input of `size` bytes
// in blocks of `block_size`.
BlockHashes Record(const std::vector<std::string>& blocks, uint64_t size, size_t block_size) {
  BlockHashes hashes;
  pack::StartBlockHashes(true, size, block_size, &hashes);
  BlockHashRun run;
  for (const std::string& block : blocks) {
    pack::RecordBlock(block.data(), block.size(), &run, &hashes);
  }
  pack::FinishRecording(run, &hashes);
  return hashes;
}

// Whether `blocks`, read again, check out against `hashes`.
bool Check(const BlockHashes& hashes, const std::vector<std::string>& blocks) {
  BlockHashRun run;
  for (const std::string& block : blocks) {
    if (!pack::CheckBlock(hashes, block.data(), block.size(), &run)) return false;
  }
  return pack::FinishChecking(hashes, run);
}

std::vector<std::string> Blocks(size_t count, size_t block_size) {
  std::vector<std::string> blocks;
  for (size_t i = 0; i < count; i++) {
    blocks.push_back(std::string(block_size, static_cast<char>('a' + i % 26)));
    blocks.back()[i % block_size] = '\n';
  }
  return blocks;
}

class BlockHash : public OnEachSearchPath {};

TEST_P(BlockHash, OnlyTheSameBlocksPass) {
  constexpr size_t kBlock = 16;
  // A hash a block, then just past the bound, where a hash covers two
  // blocks and the last takes what is left, and well past it.
  for (const size_t count : {size_t{1}, size_t{5}, pack::kMaxBlockHashes - 2,
                             pack::kMaxBlockHashes + 3, 3 * pack::kMaxBlockHashes + 1}) {
    SCOPED_TRACE(std::to_string(count) + " blocks");
    const std::vector<std::string> blocks = Blocks(count, kBlock);
    const BlockHashes hashes = Record(blocks, count * kBlock, kBlock);
    EXPECT_LE(hashes.count, pack::kMaxBlockHashes);
    EXPECT_TRUE(Check(hashes, blocks));
    for (const size_t at : {size_t{0}, count / 2, count - 1}) {
      std::vector<std::string> changed = blocks;
      changed[at][kBlock - 1] ^= 1;
      EXPECT_FALSE(Check(hashes, changed)) << "block " << at << " changed";
    }
    std::vector<std::string> more = blocks;
    more.push_back("x");
    EXPECT_FALSE(Check(hashes, more)) << "one block more";
    std::vector<std::string> fewer(blocks.begin(), blocks.end() - 1);
    EXPECT_FALSE(Check(hashes, fewer)) << "one block fewer";
    if (count > 1) {
      std::vector<std::string> swapped = blocks;
      std::swap(swapped[0], swapped[1]);
      EXPECT_FALSE(Check(hashes, swapped)) << "first two swapped";
    }
  }
}

// An input that grew while the counting pass read it has more blocks than
// its size said: the last hash takes them, and the same blocks still pass.
TEST_P(BlockHash, MoreBlocksThanTheSizeSaid) {
  const std::vector<std::string> blocks = Blocks(40, 8);
  const BlockHashes hashes = Record(blocks, 8, 8);
  EXPECT_TRUE(Check(hashes, blocks));
  std::vector<std::string> changed = blocks;
  changed[39][0] ^= 1;
  EXPECT_FALSE(Check(hashes, changed));
}

// The hash of each table tells any one byte changed, in a block of any
// length (each chain, the words after the last round, the bytes after the
// last word), two words of one chain swapped, and the seed it chains onto.
TEST_P(BlockHash, EveryByteAndTheSeedCount) {
  std::string block;
  for (size_t i = 0; i < 300; i++) block += static_cast<char>('a' + i * 7 % 26);
  for (const size_t size :
       {size_t{1}, size_t{7}, size_t{8}, size_t{127}, size_t{128}, size_t{135}, size_t{300}}) {
    const uint64_t hash = pack::Kernels().hash(block.data(), size, 0);
    EXPECT_NE(hash, pack::Kernels().hash(block.data(), size, 1)) << size;
    EXPECT_NE(hash, pack::Kernels().hash(block.data(), size, uint64_t{1} << 32)) << size;
    for (size_t at = 0; at < size; at++) {
      std::string changed = block;
      changed[at] ^= 0x20;
      EXPECT_NE(hash, pack::Kernels().hash(changed.data(), size, 0)) << size << " at " << at;
    }
    if (size >= 256) {
      // Words 0 and 8 of a round both go to the first chain of eight.
      std::string swapped = block;
      std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 64);
      EXPECT_NE(hash, pack::Kernels().hash(swapped.data(), size, 0)) << size;
    }
  }
}

TEST(BlockHash, NoBlocks) {
  const BlockHashes hashes = Record({}, 0, 4096);
  EXPECT_TRUE(Check(hashes, {}));
  EXPECT_FALSE(Check(hashes, {"a"}));
}

INSTANTIATE_TEST_SUITE_P(Hash, BlockHash, testing::ValuesIn(SearchPaths()), SearchPathName);

}  // namespace
}  // namespace strpack
