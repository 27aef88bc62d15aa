/*
 * Pins down how command lines are cut into words, under both the Windows rules and the shell-style
 * ones, and how white space is trimmed from their ends. The Windows splitter is called directly,
 * while the shell-style rules are reached through SplitCommandAndArgs. Tables pair each line with
 * its exact words or its exact error text.
 */
#include "backend/runner/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenlow::runner {
namespace {

using ::testing::ElementsAreArray;

struct WordsCase {
  std::string line;
  std::vector<std::string> want;
};

TEST(WindowsCommandTest, Words) {
  // In `""quoted""` the first quote opens a stretch; the second closes it and, following a quote,
  // adds a literal one. The last two do the same, giving `"quoted"`. By the same steps a lone `""`
  // yields the word `"`, not an empty word. The literals are split after \x1c because the d that
  // follows would otherwise be read as another hex digit.
  const WordsCase cases[] = {
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(C:\dir\sub\prog.exe x\y)", {R"(C:\dir\sub\prog.exe)", R"(x\y)"}},
      {R"(prog ""quoted"")", {"prog", R"("quoted")"}},
      {R"("C:\Program Files\tool.exe" -v)", {R"(C:\Program Files\tool.exe)", "-v"}},
      {"prog     a", {"prog", "a"}},
      {"  \t ", {}},
      {"", {}},
      // The previous character comes from the line: after \" made a quote, the next quote sees
      // a quote before it, opens a stretch and appends another one.
      {R"(a\"" b)", {R"(a"" b)"}},
      {R"(prog "open stretch)", {"prog", "open stretch"}},
      {R"(prog "" x)", {"prog", R"(")", "x"}},
      // Unicode White_Space separates (ideographic space, no-break space, line separator) and is
      // kept inside quotes; characters without the property (zero width space, U+001C) are not
      // separators.
      {"prog\u3000a\u00a0b\u2028c \"d\u3000e\"", {"prog", "a", "b", "c", "d\u3000e"}},
      {"a\u200bb c\x1c"
       "d \x0b e\u0085f",
       {"a\u200bb",
        "c\x1c"
        "d",
        "e", "f"}},
      {"a\xff\xfe b", {"a\xff\xfe", "b"}},
  };
  for (const WordsCase& c : cases) {
    EXPECT_THAT(parseWindowsCommand(c.line), ElementsAreArray(c.want)) << c.line;
  }
}

// References and & come through as plain text, since expansion and background runs are the
// runner's work. Unlike under the Windows rules, a quoted empty string is kept as an empty word.
TEST(SplitCommandAndArgsTest, ShellStyleWords) {
  struct Case {
    std::string line, program;
    std::vector<std::string> args;
  } cases[] = {
      {R"(notify 'a b' "c \"d\"" e\ f)", "notify", {"a b", R"(c "d")", "e f"}},
      {"true", "true", {}},
      {"  cmd $FILE ${USERNAME} & ", "cmd", {"$FILE", "${USERNAME}", "&"}},
      {"echo '\u00e9'", "echo", {"\u00e9"}},
      {"echo \"\" x # trailing comment", "echo", {"", "x"}},
  };
  for (const Case& c : cases) {
    auto got = SplitCommandAndArgs(c.line);
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.error().message();
    EXPECT_EQ(got->program, c.program);
    EXPECT_THAT(got->args, ElementsAreArray(c.args)) << c.line;
  }
}

// A line without words is quoted back unchanged, line break included, whereas a rejected line
// carries the splitter's text. Messages are compared exactly, and the same character gives
// different texts at the start of a word and inside one. The number is the code point: é is
// U+00E9, or 233. Inside quotes, as in the test above, é is accepted.
TEST(SplitCommandAndArgsTest, Errors) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"", "no command contained in ''"},
      {" \t\n", "no command contained in ' \t\n'"},
      {"# only a comment", "no command contained in '# only a comment'"},
      {"echo \"unclosed", "error parsing command: EOF found when expecting closing quote."},
      {"echo 'unclosed", "error parsing command: EOF found when expecting closing quote."},
      {"echo a\\", "error parsing command: EOF found after escape character"},
      {"echo \u00e9", "error parsing command: Unknown rune: 233"},
      {"echo a\u00e9", "error parsing command: Uknown rune: 233"},
      {"echo `id`", "error parsing command: Unknown rune: 96"},
  };
  for (const Case& c : cases) {
    auto got = SplitCommandAndArgs(c.line);
    ASSERT_FALSE(got.ok()) << c.line;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// White space between words stays, and a byte that is not UTF-8 ends the trimming without being
// removed itself.
TEST(TrimWhiteSpaceTest, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {" a b ", "a b"},
      {"\u3000\u00a0cmd x\u2029\u0085", "cmd x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not white space
      {"\xff ", "\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(trimWhiteSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quenlow::runner
