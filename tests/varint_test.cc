/*
 * Pins the varint format to exact bytes in both directions, then encodes values of every bit width
 * back to back and decodes them using only the returned end pointers to find each boundary.
 */
#include "pack/varint.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace strpack {
namespace {

std::string Encoded(uint64_t value) {
  uint8_t buf[kMaxVarintBytes + 1];
  const uint8_t* end = EncodeVarint(buf, value);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(end - buf));
}

// The bytes are pinned: the layout between strpack's passes relies on them.
TEST(Varint, Bytes) {
  // Low seven bits come first, and the high bit marks that more follow: 300 is 2 * 128 + 44, so
  // 0x2C | 0x80 gives AC, then 02. Zero needs the counted constructor, because a "\0" literal
  // would convert to an empty string.
  const struct {
    uint64_t value;
    std::string bytes;
    // clang-format off
  } cases[] = {
      {0, std::string(1, '\0')},
      {1, "\x01"},
      {0x7F, "\x7F"},
      {0x80, "\x80\x01"},
      {300, "\xAC\x02"},
      {0x3FFF, "\xFF\x7F"},
      {0x4000, std::string("\x80\x80\x01")},
      {uint64_t{1} << 32, std::string("\x80\x80\x80\x80\x10")},
      {UINT64_MAX, std::string(9, '\xFF') + "\x01"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(Encoded(c.value), c.bytes) << c.value;
    uint64_t back = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(DecodeVarint(p, &back), p + c.bytes.size()) << c.value;
    EXPECT_EQ(back, c.value);
  }
}

// A run of numbers of every width comes back without a count.
TEST(Varint, RunReadsBackWithoutCount) {
  std::vector<uint64_t> values;
  for (int bits = 0; bits <= 64; bits++) {
    // Shifting a 64-bit value by 64 is undefined, so the full width takes UINT64_MAX directly.
    const uint64_t top = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    values.push_back(top);
    values.push_back(top / 3);
  }
  // Sized for the worst case up front, so the buffer never reallocates under the raw pointers.
  std::vector<uint8_t> buf(values.size() * kMaxVarintBytes);
  uint8_t* end = buf.data();
  for (uint64_t v : values) end = EncodeVarint(end, v);
  std::vector<uint64_t> back;
  for (const uint8_t* p = buf.data(); p < end;) {
    uint64_t v;
    p = DecodeVarint(p, &v);
    back.push_back(v);
  }
  EXPECT_EQ(back, values);
}

}  // namespace
}  // namespace strpack
