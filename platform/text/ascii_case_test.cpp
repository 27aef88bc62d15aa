#include "platform/text/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlow::text {
namespace {

TEST(LowerAscii, OnlyAsciiLettersChange) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"HTTPS", "https"},
      {"Tar.GZ", "tar.gz"},
      {"a-Z_0@[`{", "a-z_0@[`{"},
      // Bytes outside ASCII stay, whether or not they spell a letter: "É" and a stray byte.
      {"\xc3\x89T\xff", "\xc3\x89t\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerAscii(c.in), c.want) << testing::PrintToString(c.in);
  }
  static_assert(LowerAscii('Q') == 'q' && LowerAscii('q') == 'q' && LowerAscii('@') == '@');
}

TEST(IsAscii, AnyHighByteAnywhereCounts) {
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii("plain name.txt with more than eight bytes"));
  // A byte of 0x80 or more at every place, in the eight-byte words and in the tail.
  const std::string base(19, 'a');
  for (size_t at = 0; at < base.size(); ++at) {
    std::string s = base;
    s[at] = '\x80';
    EXPECT_FALSE(IsAscii(s)) << at;
    s[at] = '\xff';
    EXPECT_FALSE(IsAscii(s)) << at;
  }
  EXPECT_TRUE(IsAscii(std::string("\x7f\0z", 3)));
}

}  // namespace
}  // namespace quenlow::text
