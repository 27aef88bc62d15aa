/*
 * Tests the decoder on single sequences and from an offset, then the replacement of stray bytes in
 * whole strings.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlow::text {
namespace {

TEST(DecodeUtf8, LengthsAndCodePoints) {
  struct Case {
    std::string in;
    size_t len;
    char32_t code;
  };
  // The valid rows sit on the edges of each length: 0x7ff is the largest two-byte value and 0x800
  // the smallest of three bytes, while 0xd7ff and 0xe000 frame the surrogates.
  const Case cases[] = {
      {"A", 1, U'A'},
      {std::string(1, '\0'), 1, 0},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7ff},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xed\x9f\xbf", 3, 0xd7ff},
      {"\xee\x80\x80", 3, 0xe000},
      {"\xef\xbf\xbf", 3, 0xffff},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      {"\xe2\x82\xac tail", 3, 0x20ac},
      // Not valid: continuation bytes, overlong forms, surrogates, beyond U+10FFFF, cut short.
      {"\x80", 0, 0},
      {"\xbf", 0, 0},
      {"\xc0\x80", 0, 0},
      {"\xc1\xbf", 0, 0},
      {"\xe0\x9f\xbf", 0, 0},
      {"\xed\xa0\x80", 0, 0},
      {"\xed\xbf\xbf", 0, 0},
      {"\xf0\x8f\xbf\xbf", 0, 0},
      {"\xf4\x90\x80\x80", 0, 0},
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      {"\xe2\x82", 0, 0},
      {"\xe2\x28\xa1", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t code = 0;
    EXPECT_EQ(DecodeUtf8(c.in, 0, &code), c.len) << testing::PrintToString(c.in);
    // The decoder writes no code point when it fails, so rows with length 0 check the length
    // alone.
    if (c.len != 0) {
      EXPECT_EQ(code, c.code) << testing::PrintToString(c.in);
    }
  }
}

TEST(DecodeUtf8, StartsWhereAsked) {
  const std::string s = "a\xc3\xa9";
  EXPECT_EQ(DecodeUtf8(s, 1), 2u);
  // Index 2 is the continuation byte A9, which cannot start a sequence.
  EXPECT_EQ(DecodeUtf8(s, 2), 0u);
}

TEST(ValidUtf8, ReplacesEachStrayByte) {
  EXPECT_EQ(ValidUtf8("plain"), "plain");
  EXPECT_EQ(ValidUtf8("d\xc3\xa9j\xc3\xa0"), "d\xc3\xa9j\xc3\xa0");
  EXPECT_EQ(ValidUtf8("a\xff"
                      "b"),
            "a\xef\xbf\xbd"
            "b");
  // A sequence cut short is two stray bytes, each replaced.
  EXPECT_EQ(ValidUtf8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");
  // A surrogate: ED is refused for its second byte, then A0 and 80 are stray on their own, so
  // three replacements come out.
  EXPECT_EQ(ValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(ValidUtf8(""), "");
}

}  // namespace
}  // namespace quenlow::text
