/*
 * Checks variable expansion and environment lists with fixed inputs. Expansion runs through a
 * table with a local map as lookup, then once against the process environment; the tests that
 * change that environment set variables of their own and unset them at the end.
 */
#include "platform/proc/env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace quenlow::proc {
namespace {

using ::testing::ElementsAre;

TEST(ExpandTest, References) {
  // std::less<> lets find take the string_view directly, without building a string for each
  // lookup.
  const std::map<std::string, std::string, std::less<>> vars = {
      {"FILE", "/srv/a b.txt"}, {"A", "1"}, {"_x9", "u"}, {"EMPTY", ""}};
  auto lookup = [&](std::string_view name) {
    auto it = vars.find(name);
    return it != vars.end() ? it->second : std::string();
  };
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"$FILE", "/srv/a b.txt"},
      {"${FILE}", "/srv/a b.txt"},
      {"x$A.y${A}z", "x1.y1z"},
      {"$Ab", ""},  // the longest name is taken: Ab is unset
      {"${A}b", "1b"},
      {"$_x9-$EMPTY-$UNSET", "u--"},
      {"$$A", "$1"},
      {"$5 $ ${} ${A ${a-b} ${A", "$5 $ ${} ${A ${a-b} ${A"},
      {"end$", "end$"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.in, lookup), c.want) << c.in;
}

TEST(ExpandTest, EnvironmentLookup) {
  ::setenv("QUENLOW_EXPAND_TEST", "v", 1);
  ::unsetenv("QUENLOW_EXPAND_UNSET");
  EXPECT_EQ(ExpandEnv("a${QUENLOW_EXPAND_TEST}b$QUENLOW_EXPAND_UNSET"), "avb");
  ::unsetenv("QUENLOW_EXPAND_TEST");
}

TEST(EnvTest, DedupKeepsLastValueInFirstPlace) {
  // A=3 takes the slot of A=1. A name ends at the first "=", so B=4=5 replaces B=2 with the value
  // 4=5.
  EXPECT_THAT(DedupEnv({"A=1", "B=2", "A=3", "junk", "C=", "B=4=5"}),
              ElementsAre("A=3", "B=4=5", "junk", "C="));
}

TEST(EnvTest, EnvironReflectsProcess) {
  ::setenv("QUENLOW_ENVIRON_TEST", "x y", 1);
  EXPECT_THAT(Environ(), ::testing::Contains("QUENLOW_ENVIRON_TEST=x y"));
  ::unsetenv("QUENLOW_ENVIRON_TEST");
}

}  // namespace
}  // namespace quenlow::proc
