// NulScan, which finds the NULs of strunpack's blocks: every NUL, in order,
// once, and none outside the bytes given, wherever they fall against the
// 64 bytes that one mask covers and the 128 that are passed over at once, on
// both paths of the search.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/cpu.h"
#include "unpack/nul_scan.h"

namespace strpack {
namespace {

using unpack::NextNul;

// The scan with the search in use.
template <unpack::NulChunkFunction kNext>
std::vector<size_t> ScanWith(const char* begin, const char* end, size_t most) {
  std::vector<size_t> at;
  unpack::NulScan<kNext> scan = unpack::StartNulScan<kNext>(begin, end);
  for (const char* p; (p = NextNul(&scan)) != end && at.size() < most;) {
    at.push_back(static_cast<size_t>(p - begin));
  }
  return at;
}

// Every NUL that the scan in use finds in [begin, end), at most `most`.
std::vector<size_t> Scan(const char* begin, const char* end, size_t most) {
  return unpack::NulScanUsesAvx2() ? ScanWith<unpack::NextNulChunkAvx2>(begin, end, most)
                                   : ScanWith<unpack::NextNulChunkBaseline>(begin, end, most);
}

struct NulPath {
  const char* name;
  bool baseline;
};

std::vector<NulPath> NulPaths() {
  std::vector<NulPath> paths = {{"Baseline", true}};
  if (CpuHasAvx2()) paths.push_back({"Avx2", false});
  return paths;
}

class OnEachNulPath : public testing::TestWithParam<NulPath> {
 protected:
  void SetUp() override { unpack::UseBaselineNulScan(GetParam().baseline); }
  void TearDown() override { unpack::UseBaselineNulScan(false); }
};

// The NULs' offsets, found byte by byte.
std::vector<size_t> NulsOf(const std::string& bytes) {
  std::vector<size_t> at;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (bytes[i] == '\0') at.push_back(i);
  }
  return at;
}

std::vector<size_t> ScanNuls(const std::string& bytes) {
  // More than there are bytes: a scan that never ends.
  return Scan(bytes.data(), bytes.data() + bytes.size(), bytes.size() + 1);
}

// `size` bytes of 'x' with NULs at `nuls`.
std::string WithNuls(size_t size, const std::vector<size_t>& nuls) {
  std::string bytes(size, 'x');
  for (size_t at : nuls) bytes[at] = '\0';
  return bytes;
}

TEST_P(OnEachNulPath, FindsEveryNulInOrder) {
  const struct {
    const char* what;
    std::string bytes;
    // clang-format off
  } cases[] = {
      {"empty", ""},
      {"no NUL", std::string(200, 'x')},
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
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanNuls(c.bytes), NulsOf(c.bytes));
  }
}

// Every place of two NULs within a few masks' bytes, with the bytes after
// the end not NUL-free: the scan must stop at the end it was given.
TEST_P(OnEachNulPath, EveryPairOfPlacesAndNothingPastTheEnd) {
  constexpr size_t kSize = 300;
  for (size_t a = 0; a < kSize; a++) {
    for (size_t b = a + 1; b < kSize; b += 7) {
      std::string bytes = WithNuls(kSize, {a, b});
      bytes += std::string(80, '\0');  // past the end given
      const std::string given = bytes.substr(0, kSize);
      ASSERT_EQ(Scan(bytes.data(), bytes.data() + kSize, 4), NulsOf(given)) << a << " " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NulScan, OnEachNulPath, testing::ValuesIn(NulPaths()),
                         [](const testing::TestParamInfo<NulPath>& path) {
                           return std::string(path.param.name);
                         });

}  // namespace
}  // namespace strpack
