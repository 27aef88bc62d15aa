#include "platform/text/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlow::text {
namespace {

TEST(TrimSpace, BothEndsOnlyAsciiSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {"  a b  ", "a b"},
      {"\ta\r\n", "a"},
      // Not ASCII space: a no-break space stays.
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(TrimBlanks, BothEndsOnlySpaceAndTab) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"a", "a"},
      {" \ta b\t ", "a b"},
      // Only space and tab: line ends and other ASCII space stay where they are.
      {"\ra\n", "\ra\n"},
      {" \va\f ", "\va\f"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.want) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace quenlow::text
