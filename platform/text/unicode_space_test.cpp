/*
 * Checks trimming with a table of inputs and expected results, then the predicate alone by code
 * point. The table mixes spaces encoded in one, two and three bytes with bytes that are not valid
 * UTF-8, which must stay.
 */
#include "platform/text/unicode_space.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlow::text {
namespace {

TEST(TrimUnicodeSpace, BothEndsEveryWhiteSpaceCharacter) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xc2\xa0", "x"},                                  // U+00A0
      {"\xc2\x85x", "x"},                                          // U+0085
      {"\xe3\x80\x80/home/ann\xe2\x80\x83", "/home/ann"},          // U+3000, U+2003
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe1\x9a\x80y", "y"},  // U+2028, U+2029, U+202F, U+1680
      {"a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},  // inside: kept
      // Not white space: zero-width space U+200B, a stray byte, an overlong space.
      {"\xe2\x80\x8bz", "\xe2\x80\x8bz"},
      {" \xff ", "\xff"},
      {"\xc0\xa0", "\xc0\xa0"},
      {"\xc2\xa0\xe3\x80\x80", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(IsUnicodeSpace, TheWhiteSpaceProperty) {
  // Holds both edges of the ranges: U+0009 and U+000D, U+2000 and U+200A.
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(IsUnicodeSpace(c)) << static_cast<int>(c);
  }
  // Close neighbours fail: 0x08 and 0x0E border the control range and 0x200B follows 0x200A.
  // 0x110000 is past the last code point.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x41, 0x180E, 0x200B, 0xFEFF, 0x110000}) {
    EXPECT_FALSE(IsUnicodeSpace(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace quenlow::text
