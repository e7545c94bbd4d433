/*
 * Pins the little-endian layout of the header and of bare 16- and 32-bit integers against literal
 * values, in both directions.
 */
#include "common/header.h"

#include <string>

#include <gtest/gtest.h>

namespace strpack {
namespace {

TEST(Header, ByteOrder) {
  Header h;
  h.count = 0x0102;
  h.longest = 0x0304;
  h.shortest = 0xFFFE;
  h.sections[0] = 1;
  h.sections[1] = 0x0A0B0C0D;
  h.sections[2] = -2;
  h.reserved = 0;
  char buf[kHeaderSize];
  EncodeHeader(h, buf);
  // The explicit length keeps the NUL bytes, the first of which would otherwise end the string.
  const std::string expected(
      // clang-format off
      "\x02\x01" "\x04\x03" "\xFE\xFF"
      "\x01\x00\x00\x00" "\x0D\x0C\x0B\x0A" "\xFE\xFF\xFF\xFF"
      "\x00\x00", kHeaderSize);
  // clang-format on
  EXPECT_EQ(std::string(buf, kHeaderSize), expected);

  // Decodes the literal bytes, not buf, so matching mistakes in encoder and decoder cannot cancel
  // out.
  const Header back = DecodeHeader(expected.data());
  EXPECT_EQ(back.count, 0x0102);
  EXPECT_EQ(back.longest, 0x0304);
  EXPECT_EQ(back.shortest, 0xFFFE);
  EXPECT_EQ(back.sections[0], 1);
  EXPECT_EQ(back.sections[1], 0x0A0B0C0D);
  EXPECT_EQ(back.sections[2], -2);
  EXPECT_EQ(back.reserved, 0);
}

// Bytes from 0x80 up are negative where char is signed; sign-extended and ORed together,
// 0x80FF7F01 would decode as 0xFFFF7F01.
TEST(Header, FixedWidthHighBytes) {
  char buf[4];
  EncodeFixed32(buf, 0x80FF7F01u);
  EXPECT_EQ(std::string(buf, 4), std::string("\x01\x7F\xFF\x80", 4));
  EXPECT_EQ(DecodeFixed32(buf), 0x80FF7F01u);
  EncodeFixed16(buf, 0xFF80);
  EXPECT_EQ(DecodeFixed16(buf), 0xFF80);
}

}  // namespace
}  // namespace strpack
