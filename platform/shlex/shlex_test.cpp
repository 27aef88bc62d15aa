/*
 * Two tables drive Split, one of lines with the words they must give and one of lines with the
 * exact error text they must give. Each row becomes a test of its own, named by its first field,
 * so a failure points at the rule that broke. To cover a new rule, add a row to the table that
 * fits its outcome.
 */
#include "platform/shlex/shlex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quenlow::shlex {
namespace {

using ::testing::ElementsAreArray;

struct SplitCase {
  // Becomes part of the test's name, so it must be unique within its table and hold only letters
  // and digits.
  const char* name;
  std::string line;
  std::vector<std::string> want;
};

class SplitWordsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWordsTest, Words) {
  const SplitCase& c = GetParam();
  auto got = Split(c.line);
  // Stops the test on an error, because the next check reads the words out of got.
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Compares number and order too, so an empty want demands that no word at all comes back.
  EXPECT_THAT(*got, ElementsAreArray(c.want));
}

// The raw strings show the line as Split gets it, without C++ escapes. In the other literals
// \xc3\xa9 is one character of two bytes, which an escape must take whole: EscapeAnyClass would
// fail if only the first byte were taken, since the second would then be met unquoted.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitWordsTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlySeparators", " \t\r\n ", {}},
        SplitCase{"Separators", "  a\tb\r\nc  ", {"a", "b", "c"}},
        SplitCase{
            "WordPunctuation", "a._-,/@$*()+=><:;&^%~|!?[]{}z", {"a._-,/@$*()+=><:;&^%~|!?[]{}z"}},
        SplitCase{"References", "echo $FILE ${SCOPE}x", {"echo", "$FILE", "${SCOPE}x"}},
        SplitCase{
            "MixedQuoting", R"(notify 'a b' "c \"d\"" e\ f)", {"notify", "a b", R"(c "d")", "e f"}},
        SplitCase{"DoubleQuoteLiterals", R"("a 'b' $c #d \\ \x")", {R"(a 'b' $c #d \ x)"}},
        SplitCase{"SingleQuoteKeepsBackslash", R"('a\b\' c)", {R"(a\b\)", "c"}},
        SplitCase{"QuotesJoinWord", R"(a"b"'c'd)", {"abcd"}},
        SplitCase{"EscapeAnyClass", "\\`\\\xc3\xa9\\ x", {"`\xc3\xa9 x"}},
        SplitCase{"EmptyQuotes", R"("" '' a"")", {"", "", "a"}},
        SplitCase{"Comment", "a #b c\nd", {"a", "d"}},
        SplitCase{"CommentToEnd", "a # b \xc3\xa9 `", {"a"}},
        SplitCase{"HashInsideWord", "a#b #c", {"a#b"}}, SplitCase{"HashAfterQuote", "''#x", {"#x"}},
        SplitCase{"NonAsciiQuoted",
                  "echo '\xc3\xa9' \"\xc3\xa9\\\xc3\xa9\"",
                  {"echo", "\xc3\xa9", "\xc3\xa9\xc3\xa9"}},
        SplitCase{"TrailingAmpersand", "notify & ", {"notify", "&"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string line;
  std::string want;
};

class SplitErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SplitErrorTest, Fails) {
  const ErrorCase& c = GetParam();
  auto got = Split(c.line);
  // An unexpected success must end the test here, before the error is read.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), c.want);
}

// The numbers are decimal code points: the bytes c3 a9 encode U+00E9, which is 233, and e2 82 ac
// encode U+20AC, which is 8364. AfterQuote and AfterEscape pin down that a closed quote or an
// escape counts as being inside a word. EscapeAtEndInQuotes has both an open quote and a dangling
// backslash, and the backslash is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Errors, SplitErrorTest,
    ::testing::Values(
        ErrorCase{"NonAsciiAtStart", "echo \xc3\xa9", "Unknown rune: 233"},
        ErrorCase{"BackquoteAtStart", "`ls`", "Unknown rune: 96"},
        ErrorCase{"VerticalTab", "a \v", "Unknown rune: 11"},
        ErrorCase{"InvalidByte", "a \xff", "Unknown rune: 65533"},
        ErrorCase{"NonAsciiInWord", "ab\xe2\x82\xac", "Uknown rune: 8364"},
        ErrorCase{"AfterQuote", "'a'`", "Uknown rune: 96"},
        ErrorCase{"AfterEscape", "\\a\x01", "Uknown rune: 1"},
        ErrorCase{"EscapeAtEnd", "echo a\\", "EOF found after escape character"},
        ErrorCase{"EscapeAtEndInQuotes", "echo \"a\\", "EOF found after escape character"},
        ErrorCase{"OpenDoubleQuote", "echo \"abc", "EOF found when expecting closing quote."},
        ErrorCase{"OpenSingleQuote", "echo 'abc", "EOF found when expecting closing quote."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenlow::shlex
