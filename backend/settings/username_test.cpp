/*
 * Checks the user name clean-up through a table of inputs and pins the text of its two
 * expressions.
 */
#include "backend/settings/username.h"

#include <gtest/gtest.h>

#include <string>

namespace quenlow::settings {
namespace {

TEST(UsernameTest, Clean) {
  // The steps show in "../../etc": it loses its dots to become "//etc", then "--etc", and ends as
  // "-etc". "..." holds one pair, so one dot stays. The literal with \xfe is split because the b
  // after it would be read as another hex digit.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"John Smith", "John-Smith"},
      {"  ann  ", "ann"},
      {"\tann", "-ann"},  // only blanks are trimmed
      {"..", ""},
      {"...", "."},
      {"a..b", "ab"},
      {"....", ""},
      {"../../etc", "-etc"},
      {"-", "-"},
      {"a--b___c", "a-b___c"},
      {"j\u00f6rg m\u00fcller", "j-rg-m-ller"},
      {"\u4e2d\u6587", "-"},
      {"a\xff\xfe"
       "b",
       "a-b"},
      {"mail@host.org", "mail@host.org"},
      {"a/b\\c", "a-b-c"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanUsername(c.in), c.want) << c.in;
}

TEST(UsernameTest, Expressions) {
  EXPECT_TRUE(InvalidUsernameChars().ok());
  EXPECT_EQ(InvalidUsernameChars().pattern(), R"([^0-9A-Za-z@_\-.])");
  EXPECT_EQ(HyphenRuns().pattern(), R"([\-]+)");
  EXPECT_TRUE(re2::RE2::PartialMatch("a b", InvalidUsernameChars()));
  EXPECT_FALSE(re2::RE2::PartialMatch("a-b.c@d_e", InvalidUsernameChars()));
}

}  // namespace
}  // namespace quenlow::settings
