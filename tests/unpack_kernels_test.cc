// strunpack's kernels, each copying the bodies of one block as the model
// says: every NUL found, in order, once, and none outside the bytes given,
// wherever they fall against the steps of the copying walk, the 64 bytes
// that one mask covers and the 128 that are passed over at once, with the
// last terminator and section marker lines; and the best table against the
// baseline on the same random blocks.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/header.h"
#include "io/output.h"
#include "run/blocks.h"
#include "run/cpu.h"
#include "tests/model.h"
#include "tests/test_util.h"
#include "unpack/body_copy.h"
#include "unpack/kernels.h"

namespace strpack {
namespace {

using unpack::UnpackKernels;

// The baseline, and the best table where this CPU has a better one.
std::vector<const UnpackKernels*> KernelTables() {
  std::vector<const UnpackKernels*> tables = {&unpack::UnpackKernelsFor(0)};
  const UnpackKernels* const best = &unpack::UnpackKernelsFor(CpuFeatures());
  if (best != tables[0]) tables.push_back(best);
  return tables;
}

// A block to copy: `bytes`, of which the kernel is given the first `given`
// (the rest, past its end, is what an earlier read left), and the header's
// count and section slots.
struct Block {
  std::string bytes;
  size_t given;
  uint16_t count;
  int32_t sections[3];
};

// What `kernels` writes for `b`, through a real output into `dir`.
std::string CopyWith(const UnpackKernels& kernels, const Block& b, const TempDir& dir) {
  InputBlock block;
  block.data = AlignedBlock(&block.storage, b.bytes.size() + 1);
  block.size = b.bytes.size();
  memcpy(block.data, b.bytes.data(), b.bytes.size());
  Output out;
  const std::string path = dir.Path("out");
  out.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(out.fd, 0);
  StartOutputBuffer(&out);
  Header header;
  header.count = b.count;
  for (int slot = 0; slot < 3; slot++) header.sections[slot] = b.sections[slot];
  unpack::BodyCopy copy{&header, FindSectionStarts(header), &out};
  copy.next_marker = unpack::NextMarker(copy);
  std::string err;
  const unpack::BlockWindow window = {block.data, block.size, 0, b.given};
  EXPECT_TRUE(kernels.copy_block(&copy, window, &err)) << err;
  EXPECT_TRUE(DrainOutput(&out, &err)) << err;
  close(out.fd);
  return ReadFile(path);
}

// What the model makes of the data file whose header is b's and whose
// bodies are the bytes given.
std::string ModelCopy(const Block& b) {
  std::string file(BodiesOffset(b.count), '\0');
  EncodeFixed16(&file[kCountOffset], b.count);
  for (int slot = 0; slot < 3; slot++) {
    EncodeFixed32(&file[kSectionsOffset + 4 * slot], static_cast<uint32_t>(b.sections[slot]));
  }
  return *model::ModelUnpack(file + b.bytes.substr(0, b.given));
}

// `size` bytes of 'x' with NULs at `nuls`.
std::string WithNuls(size_t size, const std::vector<size_t>& nuls) {
  std::string bytes(size, 'x');
  for (size_t at : nuls) bytes[at] = '\0';
  return bytes;
}

size_t NulCount(const std::string& bytes, size_t given) {
  size_t n = 0;
  for (size_t i = 0; i < given; i++) n += bytes[i] == '\0';
  return n;
}

class OnEachKernelTable : public testing::TestWithParam<const UnpackKernels*> {
 protected:
  TempDir dir_;
};

TEST_P(OnEachKernelTable, CopiesEveryBodyAndLineInOrder) {
  const struct {
    const char* what;
    std::string bytes;
    // clang-format off
  } cases[] = {
      {"empty", ""},
      {"no NUL", std::string(200, 'x')},
      {"no NUL, longer than a walk", std::string(5000, 'x')},
      {"one NUL alone", std::string(1, '\0')},
      {"NULs only", std::string(150, '\0')},
      {"short bodies", WithNuls(300, {3, 5, 9, 14, 20, 30, 31, 40, 79, 80, 81, 150, 299})},
      {"at the ends of a mask after a short body", WithNuls(200, {2, 3, 66, 67, 68, 132, 133})},
      {"a short body, then one longer than a mask", WithNuls(400, {1, 2, 300, 301, 399})},
      {"a mask cut short by the end", WithNuls(40, {0, 5, 38, 39})},
      {"long bodies", WithNuls(1000, {100, 250, 999})},
      {"lone NULs at the edges of stretches passed over",
       WithNuls(4096, {0, 64, 127, 128, 191, 192, 255, 256, 319, 320, 1000, 4031, 4032, 4095})},
      {"a long stretch cut short by the end", WithNuls(4100, {0, 4099})},
      {"bodies at the edges of the walk's steps",
       WithNuls(6000, {31, 32, 96, 97, 159, 1119, 1120, 2143, 2144, 3167, 3169, 5000})},
      {"bodies just under, at and over the walk's most",
       WithNuls(8000, {1023, 2047, 3072, 4096, 4097, 5121, 5122, 7000})},
      {"a long body near the end", WithNuls(3000, {10, 11, 2990, 2999})},
  };
  // clang-format on
  for (const auto& c : cases) {
    const size_t nuls = NulCount(c.bytes, c.bytes.size());
    // Every NUL a line, the last without one, and sections after the
    // first and third terminators; each with NULs past the end given.
    for (const uint16_t count : {uint16_t{0}, static_cast<uint16_t>(nuls)}) {
      for (const bool with_sections : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", count " + std::to_string(count) +
                     (with_sections ? ", sections" : ""));
        Block b{c.bytes + std::string(200, '\0'), c.bytes.size(), count, {0, 0, 0}};
        if (with_sections) {
          b.sections[0] = 1;
          b.sections[1] = 3;
        }
        EXPECT_EQ(CopyWith(*GetParam(), b, dir_), ModelCopy(b));
      }
    }
  }
}

// Every place of two NULs within a few masks' bytes, with NULs past the end
// given: the copy must stop at the end.
TEST_P(OnEachKernelTable, EveryPairOfPlacesAndNothingPastTheEnd) {
  constexpr size_t kSize = 1300;
  for (size_t a = 0; a < kSize; a += 3) {
    for (size_t b = a + 1; b < kSize; b += 37) {
      Block block{WithNuls(kSize, {a, b}) + std::string(80, '\0'), kSize, 2, {0, 0, 0}};
      ASSERT_EQ(CopyWith(*GetParam(), block, dir_), ModelCopy(block)) << a << " " << b;
    }
  }
}

// Random blocks of bodies of short, middling and long lengths, larger than
// the output's buffer: the table in test and the baseline write the same
// bytes, and those the model writes.
TEST_P(OnEachKernelTable, RandomBlocksAsTheBaseline) {
  std::mt19937 rng(35);
  const size_t most_lengths[] = {12, 300, 1500, 40000};
  for (int round = 0; round < 24; round++) {
    const size_t most = most_lengths[round % 4];
    std::string bytes;
    while (bytes.size() < 3 * kOutputBufferSize) {
      const size_t length = rng() % (most + 1);
      for (size_t i = 0; i < length; i++) bytes += static_cast<char>(1 + rng() % 255);
      bytes += '\0';
    }
    const size_t given = bytes.size() - rng() % 100;
    const auto nuls = static_cast<uint16_t>(NulCount(bytes, given) % 16384);
    Block b{bytes, given, static_cast<uint16_t>(round % 3 == 0 ? 0 : nuls), {0, 0, 0}};
    if (round % 2 == 1) {
      b.sections[0] = static_cast<int32_t>(1 + rng() % 50);
      b.sections[1] = b.sections[0] + static_cast<int32_t>(1 + rng() % 50);
    }
    SCOPED_TRACE(round);
    const std::string got = CopyWith(*GetParam(), b, dir_);
    EXPECT_EQ(got, CopyWith(unpack::UnpackKernelsFor(0), b, dir_));
    EXPECT_EQ(got, ModelCopy(b));
  }
}

INSTANTIATE_TEST_SUITE_P(UnpackKernels, OnEachKernelTable, testing::ValuesIn(KernelTables()),
                         [](const testing::TestParamInfo<const UnpackKernels*>& table) {
                           return std::string(table.param->name);
                         });

}  // namespace
}  // namespace strpack
