/*
 * Checks Parse and Format against tables that pair texts with nanosecond counts or error messages.
 * Valid texts must give exact counts, bad ones must give the full message, and formatted counts
 * must also read back to themselves. Many cases sit on an edge: the limits of int64_t, more
 * fraction digits than 64 bits hold, or bytes that a message has to escape.
 */
#include "platform/duration/duration.h"

#include <gtest/gtest.h>

namespace quenlow::duration {
namespace {

using std::chrono::nanoseconds;

// Built up in int64_t, so that a product such as 39 * kH, which is 140400000000000, does not
// overflow an int.
constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int64_t kS = 1000 * kMs;
constexpr int64_t kM = 60 * kS;
constexpr int64_t kH = 60 * kM;

TEST(DurationTest, ParsesValidTexts) {
  const struct {
    const char* text;
    // The exact result. Parts of a nanosecond are cut off, so "1.9ns" gives 1.
    // "0.3333333333333333333h" still gives a full 20 minutes, because Parse scales the fraction in
    // floating point, where the product rounds up to 1200000000000. Fraction digits after the 19th
    // are read but do not count.
    int64_t ns;
  } kCases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"5s", 5 * kS},
      {"+5s", 5 * kS},
      {"-5s", -5 * kS},
      {"1478s", 1478 * kS},
      {"5.0s", 5 * kS},
      {"5.6s", 5 * kS + 600 * kMs},
      {"5.s", 5 * kS},
      {".5s", 500 * kMs},
      {"1.004s", 1 * kS + 4 * kMs},
      {"100.00100s", 100 * kS + 1 * kMs},
      {"10ns", 10},
      {"11us", 11 * kUs},
      {"12\xc2\xb5s", 12 * kUs},  // micro sign
      {"12\xce\xbcs", 12 * kUs},  // Greek mu
      {"300ms", 300 * kMs},
      {"15m", 15 * kM},
      {"2h", 2 * kH},
      {"90m", 90 * kM},
      {"-1.5h", -(kH + 30 * kM)},
      {"2h45m", 2 * kH + 45 * kM},
      {"1h30m", kH + 30 * kM},
      {"10.5s4m", 4 * kM + 10 * kS + 500 * kMs},
      {"-2m3.4s", -(2 * kM + 3 * kS + 400 * kMs)},
      {"1h2m3s4ms5us6ns", kH + 2 * kM + 3 * kS + 4 * kMs + 5 * kUs + 6},
      {"39h9m14.425s", 39 * kH + 9 * kM + 14 * kS + 425 * kMs},
      {"0.3333333333333333333h", 20 * kM},
      {"0.100000000000000000000h", 6 * kM},
      {"0.5ns", 0},
      {"1.9ns", 1},
      {"1.000000000000000000000000000001s", kS},
      {"9223372036854775807ns", INT64_MAX},
      {"9223372036.854775807s", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"2562047h47m16.854775807s", INT64_MAX},
  };
  for (const auto& c : kCases) {
    Result<nanoseconds> got = Parse(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.ns) << c.text;
  }
}

// A unit runs up to the next digit or point, which is why "1s-1s" complains about "s-". In
// "9223372036854775807ns1ns" both numbers fit, but their sum is 2^63, which Parse accepts only
// with a minus sign. "2562048h" fails earlier: 2^63 nanoseconds hold just 2562047 whole hours.
TEST(DurationTest, RefusesBadTextAndOverflow) {
  const struct {
    // A std::string, since one case contains a NUL byte at which a C string would end.
    std::string text;
    std::string message;
  } kCases[] = {
      {"", R"(time: invalid duration "")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1hh", R"(time: unknown unit "hh" in duration "1hh")"},
      {"2h ", R"(time: unknown unit "h " in duration "2h ")"},
      {" 2h", R"(time: invalid duration " 2h")"},
      {"1H", R"(time: unknown unit "H" in duration "1H")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"--1s", R"(time: invalid duration "--1s")"},
      {"1s-1s", R"(time: unknown unit "s-" in duration "1s-1s")"},
      {"3\"s", R"(time: unknown unit "\"s" in duration "3\"s")"},
      {"1\xff", R"(time: unknown unit "\xff" in duration "1\xff")"},
      {std::string("1s\0", 3), R"(time: unknown unit "s\x00" in duration "1s\x00")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775807ns1ns", R"(time: invalid duration "9223372036854775807ns1ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"9223372036854775.808ms", R"(time: invalid duration "9223372036854775.808ms")"},
      {"99999999999999999999999s", R"(time: invalid duration "99999999999999999999999s")"},
  };
  for (const auto& c : kCases) {
    Result<nanoseconds> got = Parse(c.text);
    // The streamed text is evaluated only when the assertion fails, and then got does hold a
    // value.
    ASSERT_FALSE(got.ok()) << c.text << " gave " << got->count();
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Zero units are dropped in front but kept behind, as in "2h0m0s". For 4m5.001s the count is
// 245001000000: nine fraction digits, 001000000, shrink to ".001", and the remaining 245 seconds
// split into 4m and 5s. INT64_MIN has a magnitude of 2^63, one more than INT64_MAX, so it tests
// the negation in Format and the special case in Parse.
TEST(DurationTest, FormatsAndReadsBack) {
  const struct {
    int64_t ns;
    const char* text;
  } kCases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xc2\xb5s"},
      {2200 * kUs, "2.2ms"},
      {3300 * kMs, "3.3s"},
      {4 * kM + 5 * kS, "4m5s"},
      {4 * kM + 5001 * kMs, "4m5.001s"},
      {5 * kH + 6 * kM + 7001 * kMs, "5h6m7.001s"},
      {8 * kM + 1, "8m0.000000001s"},
      {2 * kH, "2h0m0s"},
      {-(kH + 30 * kM), "-1h30m0s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Format(nanoseconds(c.ns)), c.text);
    // Parses the expected text, not the output of Format, so each direction is checked on its own.
    Result<nanoseconds> back = Parse(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(back->count(), c.ns) << c.text;
  }
}

}  // namespace
}  // namespace quenlow::duration
