/*
 * Checks the text form of times in both directions, mostly around one fixed instant shown in
 * different zones. Tests whose result could depend on the process's zone set it through ScopedZone
 * first, so the expected texts do not vary with the machine. The rest use UTC times or check text
 * that must be rejected.
 */
#include "platform/json/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/testutil/scoped_zone.h"

namespace quenlow::json {
namespace {

// 2024-03-05T06:07:08Z
constexpr int64_t kSec = 1709618828;

TEST(TimeTest, Format) {
  // POSIX zone strings count offsets west of UTC as positive, so "-5:30" here means five and a
  // half hours east. The cases built with neither Utc() nor In() are the ones that depend on it.
  testutil::ScopedZone zone("<+0530>-5:30");
  struct Case {
    Time t;
    std::string want;
  } cases[] = {
      {Time::Unix(kSec).Utc(), "2024-03-05T06:07:08Z"},
      {Time::Unix(kSec, 500000000).Utc(), "2024-03-05T06:07:08.5Z"},
      {Time::Unix(kSec, 120).Utc(), "2024-03-05T06:07:08.00000012Z"},
      {Time::Unix(kSec, 999999999).Utc(), "2024-03-05T06:07:08.999999999Z"},
      {Time::Unix(kSec), "2024-03-05T11:37:08+05:30"},
      {Time::Unix(kSec, 10000000), "2024-03-05T11:37:08.01+05:30"},
      {Time::Unix(kSec).In(-7 * 3600), "2024-03-04T23:07:08-07:00"},
      {Time::Unix(0).Utc(), "1970-01-01T00:00:00Z"},
      {Time::Unix(-1, 0).Utc(), "1969-12-31T23:59:59Z"},
      {Time::Unix(951782400).Utc(), "2000-02-29T00:00:00Z"},
      {Time::Unix(-62135596800).Utc(), "0001-01-01T00:00:00Z"},
      {Time::Unix(kSec, 1).In(-30), "2024-03-05T06:06:38.000000001+00:00"},
      // Fixed offsets may be larger than any zone's: the hours take the digits they need.
      {Time::Unix(kSec).In(400000), "2024-03-09T21:13:48+111:06"},
      {Time::Unix(kSec).In(-2147483647), "1956-02-16T02:53:01-596523:14"},
  };
  // Every case goes through Format and both AppendFormat overloads, so the three cannot drift
  // apart.
  for (const auto& c : cases) {
    Result<std::string> got = c.t.Format();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    // Appending gives the same text after what is there, with or without a zone taken once.
    std::string appended = "x";
    ASSERT_TRUE(c.t.AppendFormat(appended).ok());
    EXPECT_EQ(appended, "x" + c.want);
    appended = "y";
    ASSERT_TRUE(c.t.AppendFormat(appended, LocalOffsets::Current()).ok());
    EXPECT_EQ(appended, "y" + c.want);
  }
}

// The instant is local in both checks, yet prints differently: the saved offsets still give
// +05:30, while Format follows the zone now set and gives -07:00.
TEST(TimeTest, LocalOffsetsKeepTheZoneTheyWereMadeIn) {
  std::optional<LocalOffsets> india;
  {
    testutil::ScopedZone zone("<+0530>-5:30");
    india = LocalOffsets::Current();
  }
  testutil::ScopedZone zone("<-07>7");
  std::string text;
  ASSERT_TRUE(Time::Unix(kSec).AppendFormat(text, *india).ok());
  EXPECT_EQ(text, "2024-03-05T11:37:08+05:30");
  EXPECT_EQ(*Time::Unix(kSec).Format(), "2024-03-04T23:07:08-07:00");
}

// The time's zone is still kLocal here; "Z" is chosen by the offset being zero, not by the zone
// being UTC.
TEST(TimeTest, LocalZoneAtOffsetZeroIsZ) {
  testutil::ScopedZone zone("UTC0");
  EXPECT_EQ(*Time::Unix(kSec).Format(), "2024-03-05T06:07:08Z");
}

TEST(TimeTest, YearOutOfRange) {
  // The first second past 9999-12-31T23:59:59Z. The value used further down is the last second
  // before year 0, so both ends of the range are tested right at the edge.
  Result<std::string> got = Time::Unix(253402300800).Utc().Format();  // year 10000
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "json: time year 10000 outside of range [0,9999]");
  std::string kept = "kept";
  EXPECT_FALSE(Time::Unix(-62167219201).Utc().AppendFormat(kept).ok());  // year -1
  EXPECT_EQ(kept, "kept");
}

TEST(TimeTest, ParseKeepsTheZone) {
  // No case uses +05:30, so a parser that took the process's zone instead of the written one would
  // fail the offset check.
  testutil::ScopedZone zone("<+0530>-5:30");
  struct Case {
    std::string in;
    int64_t sec;
    int32_t nsec;
    int32_t offset;
    // Differs from the input in two cases: the tenth fraction digit is cut, and "+00:00" comes
    // back as "Z".
    std::string back;
  } cases[] = {
      {"2024-03-05T06:07:08Z", kSec, 0, 0, "2024-03-05T06:07:08Z"},
      {"2024-03-05T08:07:08.25+02:00", kSec, 250000000, 7200, "2024-03-05T08:07:08.25+02:00"},
      {"2024-03-04T23:07:08.1234567891-07:00", kSec, 123456789, -25200,
       "2024-03-04T23:07:08.123456789-07:00"},
      {"2024-03-05T06:07:08+00:00", kSec, 0, 0, "2024-03-05T06:07:08Z"},
  };
  for (const auto& c : cases) {
    Result<Time> t = Time::Parse(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->sec(), c.sec) << c.in;
    EXPECT_EQ(t->nsec(), c.nsec) << c.in;
    EXPECT_EQ(t->Offset(), c.offset) << c.in;
    EXPECT_EQ(*t->Format(), c.back);
  }
}

// Covers missing parts, a space in place of 'T', values just out of range (29 February in a
// non-leap year, hour 24, second 60), a dot without digits, an offset without its colon, trailing
// text and a one-digit month.
TEST(TimeTest, ParseRejects) {
  for (const char* in :
       {"", "2024-03-05", "2024-03-05T06:07:08", "2024-03-05 06:07:08Z", "2024-13-05T06:07:08Z",
        "2023-02-29T06:07:08Z", "2024-03-05T24:00:00Z", "2024-03-05T06:07:60Z",
        "2024-03-05T06:07:08.Z", "2024-03-05T06:07:08+0200", "2024-03-05T06:07:08Zjunk",
        "2024-3-05T06:07:08Z"}) {
    EXPECT_FALSE(Time::Parse(in).ok()) << in;
  }
  // The text ends where 'T' is expected, so this is reported as a layout error rather than a
  // missing zone.
  EXPECT_EQ(Time::Parse("2024-03-05").error().message(),
            "json: cannot parse time \"2024-03-05\" as RFC 3339: bad layout");
}

}  // namespace
}  // namespace quenlow::json
