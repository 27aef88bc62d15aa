/*
 * Checks the text produced by Sprintf and Sprint against exact expected strings, covering verbs,
 * flags, padding, errors as operands and the marks left by a malformed format. The operands pass
 * through MakeArg, so its choice of kind for each C++ type is tested as well.
 */
#include "platform/log/printf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace quenlow::log {
namespace {

// Some results are easy to misread. 2.25 is an exact tie and rounds to the even digit, so "%6.1f"
// gives "2.2" behind three blanks. "é" takes two bytes but fills one column, so "%-4s" adds three
// blanks. INT64_MIN covers the negation that would overflow in signed arithmetic.
TEST(PrintfTest, Verbs) {
  Error sentinel = Error::New("the resource does not exist");
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%s: %v %s %v", "/a", 404, "1.2.3.4", Error()), "/a: 404 1.2.3.4 <nil>"},
      {Sprintf("%s: %v %s %v", std::string("/b"), 500, "", sentinel),
       "/b: 500  the resource does not exist"},
      {Sprintf("ERROR: couldn't get settings: %v\n", Error::Os(ENOENT, "open", "/db")),
       "ERROR: couldn't get settings: open /db: no such file or directory\n"},
      {Sprintf("create user: invalid user for home dir creation: [%s]", "-"),
       "create user: invalid user for home dir creation: [-]"},
      {Sprintf("%d %d %d", int8_t{-8}, uint64_t{18446744073709551615u}, INT64_MIN),
       "-8 18446744073709551615 -9223372036854775808"},
      {Sprintf("%5d|%-5d|%05d|%+d|%x|%X|%#x|%o|%b", 42, 42, -42, 7, 255, 255, 255, 8, 5),
       "   42|42   |-0042|+7|ff|FF|0xff|10|101"},
      {Sprintf("%v %t %v", true, false, 'c'), "true false c"},
      {Sprintf("%q %q", "a\"b\n", std::string_view("x")), R"("a\"b\n" "x")"},
      {Sprintf("%.2f %6.1f %e %g %v %v %v", 3.14159, 2.25, 1234.5, 0.5, 1e6, 100000.0, 0.0001),
       "3.14    2.2 1.234500e+03 0.5 1e+06 100000 0.0001"},
      {Sprintf("%.3s|%5s|%-4s|", "abcdef", "ab", "\u00e9"), "abc|   ab|\u00e9   |"},
      {Sprintf("%c%c", 65, 0x4e2d), "A\u4e2d"},
      {Sprintf("100%% sure"), "100% sure"},
      {Sprintf("%x", "hi"), "6869"},
      // Mistakes are shown, never thrown.
      {Sprintf("%s and %d"), "%!s(MISSING) and %!d(MISSING)"},
      {Sprintf("one", 1, "two"), "one%!(EXTRA 1, two)"},
      {Sprintf("%z", 3), "%!z(3)"},
      {Sprintf("end %", 3), "end %!(NOVERB)%!(EXTRA 3)"},
      {Sprintf("%d", "text"), "text"},
      {Sprintf("%s", static_cast<const char*>(nullptr)), "<nil>"},
  };
  // EXPECT_EQ does not stop the test, so one run reports every case that differs.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PrintfTest, SprintSeparatesWithBlanks) {
  EXPECT_EQ(Sprint("Saving new user:", "bob"), "Saving new user: bob");
  EXPECT_EQ(Sprint("n", 3, true, Error()), "n 3 true <nil>");
  // With no operands the array has size zero, and Join returns before reading from it.
  EXPECT_EQ(Sprint(), "");
}

}  // namespace
}  // namespace quenlow::log
