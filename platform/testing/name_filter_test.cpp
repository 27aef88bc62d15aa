/*
 * Checks the pattern splitter by itself, then the filter built on it, with tables of patterns and
 * expected results. The splitter cases pin which slashes cut; the filter cases pin unanchored
 * search, empty levels and depths beyond the pattern. The last test covers patterns that must not
 * compile.
 */
#include "platform/testing/name_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenlow::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST(SplitLevelsTest, CutsOnlyAtTopLevelSlashes) {
  struct Case {
    std::string pattern;
    std::vector<std::string> levels;
  };
  // In "[]/]x/y" the first "]" is a literal, so the class ends at the second one and only the last
  // slash cuts. In "a]/b" no class is open and the "]" is plain text.
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a/b", {"a", "b"}},
      {"a/", {"a", ""}},
      {"/b", {"", "b"}},
      {"a/b/c", {"a", "b", "c"}},
      {"x[/]y/z", {"x[/]y", "z"}},
      {"(a/b)/c", {"(a/b)", "c"}},
      {"a\\/b/c", {"a\\/b", "c"}},
      {"a]/b", {"a]", "b"}},
      {"[]/]x/y", {"[]/]x", "y"}},
      {"[^]/]x/y", {"[^]/]x", "y"}},
      {"[[:alpha:]/]/y", {"[[:alpha:]/]", "y"}},
      {"a)/b", {"a)", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(SplitLevels(c.pattern), ElementsAreArray(c.levels)) << c.pattern;
  }
}

TEST(NameFilterTest, MatchesEachLevelUnanchored) {
  struct Case {
    std::string pattern;
    size_t level;
    std::string name;
    bool selected;
  };
  // Matches looks at one level only: "x/a, b" selects "a, b" at level 1 whatever the scenario
  // above is called. "Test/dl" has no level 2, so any name there is selected.
  const Case cases[] = {
      {"", 0, "anything", true},
      {"Share", 0, "TestPublicShareHandlerAuthentication", true},
      {"^Share", 0, "TestPublicShareHandlerAuthentication", false},
      {"Auth$", 0, "TestPublicShareHandlerAuthentication", false},
      {"Test/dl handler: Private", 1, "public dl handler: Private share, no auth provided, 401",
       true},
      {"Test/dl handler: Private", 1, "public share handler: Private share, no auth provided, 401",
       false},
      {"Test/dl", 2, "deeper levels are all selected", true},
      {"Test/", 1, "empty level selects all", true},
      {"x/a, b", 1, "a, b", true},
      {"x/token$", 1, "Private share, authentication via token", true},
      {"x/token$", 1, "Private share, authentication via invalid token, 401", false},
  };
  for (const Case& c : cases) {
    auto filter = NameFilter::Parse(c.pattern);
    ASSERT_TRUE(filter.ok()) << c.pattern;
    EXPECT_EQ(filter->Matches(c.level, c.name), c.selected) << c.pattern << " ~ " << c.name;
  }
}

TEST(NameFilterTest, InvalidExpressionIsAnError) {
  // The broken expression sits at the first, second and third level in turn, so a Parse that
  // compiled only the first would be noticed.
  for (const char* pattern : {"(", "a/[b", "a/b/*"}) {
    auto filter = NameFilter::Parse(pattern);
    ASSERT_FALSE(filter.ok()) << pattern;
    EXPECT_THAT(filter.error().message(), HasSubstr("invalid regular expression")) << pattern;
  }
}

}  // namespace
}  // namespace quenlow::testing
