/*
 * Checks date formatting and parsing against known Unix seconds, including times before 1970, and
 * checks that malformed or out-of-range text is refused. At builds the time points that both
 * directions are compared with.
 */
#include "platform/web/http_date.h"

#include <gtest/gtest.h>

namespace quenlow::web {
namespace {

Time At(int64_t unix_seconds, int64_t nanos = 0) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(unix_seconds) +
                                                         std::chrono::nanoseconds(nanos)));
}

TEST(HTTPDateTest, Format) {
  // Fractions are dropped by rounding down: -1 s plus half a second is still 23:59:59, where
  // rounding toward zero would give 00:00:00 on 1 January 1970.
  const std::pair<Time, std::string> cases[] = {
      {At(784111777), "Sun, 06 Nov 1994 08:49:37 GMT"},
      {At(784111777, 999999999), "Sun, 06 Nov 1994 08:49:37 GMT"},
      {At(0), "Thu, 01 Jan 1970 00:00:00 GMT"},
      {At(951782400), "Tue, 29 Feb 2000 00:00:00 GMT"},
      {At(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT"},
      {At(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT"},
      {At(-1), "Wed, 31 Dec 1969 23:59:59 GMT"},
      {At(-1, 500000000), "Wed, 31 Dec 1969 23:59:59 GMT"},
      {At(1234567890), "Fri, 13 Feb 2009 23:31:30 GMT"},
      {At(-5000000000), "Tue, 23 Jul 1811 15:06:40 GMT"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(FormatHTTPDate(t), want);
}

TEST(HTTPDateTest, ParseTheThreeForms) {
  const std::pair<std::string, int64_t> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},   {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},        {"Mon Jan 12 08:49:37 2015", 1421052577},
      {"Tuesday, 29-Feb-00 00:00:00 GMT", 951782400}, {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
  };
  for (const auto& [text, unix_seconds] : cases) {
    SCOPED_TRACE(text);
    Result<Time> t = ParseHTTPDate(text);
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(*t, At(unix_seconds));
  }
  // The round trip is exact because the value is a whole second; FormatHTTPDate drops any
  // fraction.
  EXPECT_EQ(*ParseHTTPDate(FormatHTTPDate(At(1700000000))), At(1700000000));
}

TEST(HTTPDateTest, ParseRejects) {
  // Some rows fail on layout, such as the day "6" without its padding or the blank after GMT;
  // others, such as 31 February and hour 24, fit the layout and fail on their ranges.
  for (const char* bad :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 31 Feb 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun Nov 6 08:49:37 1994",
        "1994-11-06T08:49:37Z", "Sun, 06 Nov 19a4 08:49:37 GMT",
        // Beyond the clock's range: refused rather than overflowing.
        "Fri, 31 Dec 9999 23:59:59 GMT", "Sat, 01 Jan 0000 00:00:00 GMT",
        "Mon Jan  1 00:00:00 1000"}) {
    EXPECT_FALSE(ParseHTTPDate(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace quenlow::web
