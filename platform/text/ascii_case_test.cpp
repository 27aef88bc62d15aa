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

}  // namespace
}  // namespace quenlow::text
