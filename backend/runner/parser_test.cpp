/*
 * Checks both ways of turning a command line into words: under a shell prefix, and cut directly
 * with a program search. Expected failures are matched by text and by whether they count as
 * proc::ErrNotFound.
 */
#include "backend/runner/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/proc/lookpath.h"

namespace quenlow::runner {
namespace {

using ::testing::ElementsAre;

TEST(ParseCommandTest, ShellPrefixTakesTheWholeLine) {
  const std::vector<std::string> shell = {"/bin/sh", "-c"};
  // Without a prefix each of these would fail: an unknown program, a line the splitter rejects and
  // an empty one. Their success shows that neither cutting nor searching takes place.
  const std::string lines[] = {
      "quenlow-no-such-program \"$FILE\" > /tmp/out 2>&1 | tee x &",
      "echo é `id` 'unclosed",
      "",
  };
  for (const std::string& line : lines) {
    auto got = parseCommandWithShell(shell, line);
    ASSERT_TRUE(got.ok()) << line << ": " << got.error().message();
    EXPECT_THAT(*got, ElementsAre("/bin/sh", "-c", line));
  }
  EXPECT_THAT(shell, ElementsAre("/bin/sh", "-c"));
}

TEST(ParseCommandTest, WithoutShellTheProgramMustBeFound) {
  // Relies on a "true" program being on the PATH of the machine running the tests.
  auto got = parseCommandWithShell({}, "true 'a b' $FILE");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_THAT(*got, ElementsAre("true", "a b", "$FILE"));

  struct Case {
    std::string line, want;
    // Set for bare names that the PATH search misses. A program word with a slash fails with its
    // own stat error, and the last two lines fail in the splitter, before the search.
    bool not_found;
  } cases[] = {
      {"quenlow-no-such-program x",
       "\"quenlow-no-such-program\": executable file not found in $PATH", true},
      // A reference in the program word is searched as written.
      {"$HOME x", "\"$HOME\": executable file not found in $PATH", true},
      {"/nonexistent/prog",
       "\"/nonexistent/prog\": stat /nonexistent/prog: no such file or directory", false},
      {"# nothing", "no command contained in '# nothing'", false},
      {"true \"open", "error parsing command: EOF found when expecting closing quote.", false},
  };
  for (const Case& c : cases) {
    auto failed = parseCommandWithShell({}, c.line);
    ASSERT_FALSE(failed.ok()) << c.line;
    EXPECT_EQ(failed.error().message(), c.want);
    EXPECT_EQ(Is(failed.error(), proc::ErrNotFound), c.not_found) << c.line;
  }
}

}  // namespace
}  // namespace quenlow::runner
