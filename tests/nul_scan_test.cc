// NulScan, which finds the NULs of strunpack's blocks: every NUL, in order,
// once, and none outside the bytes given, wherever they fall against the
// 64 bytes that one mask covers.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/nul_scan.h"

namespace strpack {
namespace {

// The NULs' offsets, found byte by byte.
std::vector<size_t> NulsOf(const std::string& bytes) {
  std::vector<size_t> at;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (bytes[i] == '\0') at.push_back(i);
  }
  return at;
}

std::vector<size_t> ScanNuls(const std::string& bytes) {
  std::vector<size_t> at;
  const char* const end = bytes.data() + bytes.size();
  NulScan scan = StartNulScan(bytes.data(), end);
  for (const char* p; (p = NextNul(&scan)) != end;) {
    at.push_back(static_cast<size_t>(p - bytes.data()));
    if (at.size() > bytes.size()) break;  // a scan that never ends
  }
  return at;
}

// `size` bytes of 'x' with NULs at `nuls`.
std::string WithNuls(size_t size, const std::vector<size_t>& nuls) {
  std::string bytes(size, 'x');
  for (size_t at : nuls) bytes[at] = '\0';
  return bytes;
}

TEST(NulScan, FindsEveryNulInOrder) {
  const struct {
    const char* what;
    std::string bytes;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanNuls(c.bytes), NulsOf(c.bytes));
  }
}

// Every place of two NULs within a few masks' bytes, with the bytes after
// the end not NUL-free: the scan must stop at the end it was given.
TEST(NulScan, EveryPairOfPlacesAndNothingPastTheEnd) {
  constexpr size_t kSize = 140;
  for (size_t a = 0; a < kSize; a++) {
    for (size_t b = a + 1; b < kSize; b += 7) {
      std::string bytes = WithNuls(kSize, {a, b});
      bytes += std::string(80, '\0');  // past the end given
      const std::string given = bytes.substr(0, kSize);
      std::vector<size_t> at;
      const char* const end = bytes.data() + kSize;
      NulScan scan = StartNulScan(bytes.data(), end);
      for (const char* p; (p = NextNul(&scan)) != end && at.size() < 4;) {
        at.push_back(static_cast<size_t>(p - bytes.data()));
      }
      ASSERT_EQ(at, NulsOf(given)) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace strpack
