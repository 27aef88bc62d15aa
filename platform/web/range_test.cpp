/*
 * Checks how request headers decide what is sent: byte ranges become start and length pairs,
 * entity tags are compared, and preconditions are reduced to an outcome plus a flag for honouring
 * Range. The inputs sit in tables beside the expected results, and each loop names its current
 * entry with SCOPED_TRACE. No reply is written here, so size, tag and modification time are passed
 * in directly, and the fixed times keep the clock out of it.
 */
#include "platform/web/range.h"

#include <gtest/gtest.h>

#include "platform/web/conditional.h"

namespace quenlow::web {
namespace {

using Kind = RangeRequest::Kind;

// Positions in the header are inclusive while a ByteRange holds a length, so "0-9" becomes {0,
// 10}. With 100 bytes, 90-200 is cut at 99 and gives {90, 10}, and the suffix -200 becomes the
// whole.
TEST(RangeTest, Parse) {
  struct Case {
    std::string header;
    uint64_t size;
    Kind kind;
    std::vector<ByteRange> ranges;
  };
  // The positions made of many nines exceed 64 bits and must not wrap to a small number: as a last
  // position one means up to the end, as a first position it lies past the end. An unknown unit is
  // kNone, but one bad member makes the whole header kInvalid, even beside a good range.
  const Case cases[] = {
      {"", 100, Kind::kNone, {}},
      {"items=0-1", 100, Kind::kNone, {}},
      {"bytes=0-9", 100, Kind::kRanges, {{0, 10}}},
      {"BYTES=0-1", 100, Kind::kRanges, {{0, 2}}},
      {"bytes=0-", 100, Kind::kRanges, {{0, 100}}},
      {"bytes=-10", 100, Kind::kRanges, {{90, 10}}},
      {"bytes=-200", 100, Kind::kRanges, {{0, 100}}},
      {"bytes=90-200", 100, Kind::kRanges, {{90, 10}}},
      {"bytes=99-99", 100, Kind::kRanges, {{99, 1}}},
      {"bytes=0-0,-1", 100, Kind::kRanges, {{0, 1}, {99, 1}}},
      {"bytes= 0-1 , 5-6 ,,", 100, Kind::kRanges, {{0, 2}, {5, 2}}},
      {"bytes=100-,0-1", 100, Kind::kRanges, {{0, 2}}},
      {"bytes=-0,3-4", 100, Kind::kRanges, {{3, 2}}},
      {"bytes=0-99999999999999999999999", 100, Kind::kRanges, {{0, 100}}},
      {"bytes=100-", 100, Kind::kUnsatisfiable, {}},
      {"bytes=100-200,300-", 100, Kind::kUnsatisfiable, {}},
      {"bytes=-0", 100, Kind::kUnsatisfiable, {}},
      {"bytes=99999999999999999999999-", 100, Kind::kUnsatisfiable, {}},
      {"bytes=0-", 0, Kind::kUnsatisfiable, {}},
      {"bytes=-5", 0, Kind::kUnsatisfiable, {}},
      {"bytes=5-4", 100, Kind::kInvalid, {}},
      {"bytes=a-b", 100, Kind::kInvalid, {}},
      {"bytes=", 100, Kind::kInvalid, {}},
      {"bytes=,", 100, Kind::kInvalid, {}},
      {"bytes=-", 100, Kind::kInvalid, {}},
      {"bytes=1", 100, Kind::kInvalid, {}},
      {"bytes=0-1,x", 100, Kind::kInvalid, {}},
      {"bytes=--1", 100, Kind::kInvalid, {}},
      {"bytes=+1-2", 100, Kind::kInvalid, {}},
      {"bytes0-1", 100, Kind::kInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    RangeRequest got = ParseRange(c.header, c.size);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.ranges, c.ranges);
  }
  // The end is inclusive, 90 + 10 - 1 = 99. The inner parentheses keep the comma in the braces
  // from splitting the macro's arguments.
  EXPECT_EQ((ByteRange{90, 10}).ContentRange(100), "bytes 90-99/100");
}

// Strong comparison refuses weak tags even when both are identical; weak comparison disregards the
// W/ prefix on either side. Two empty strings fail the weak match, so an absent tag does not match
// another absent one.
TEST(ConditionalTest, ETagComparison) {
  EXPECT_TRUE(ETagStrongMatch("\"a\"", "\"a\""));
  EXPECT_FALSE(ETagStrongMatch("W/\"a\"", "W/\"a\""));
  EXPECT_FALSE(ETagStrongMatch("\"a\"", "\"b\""));
  EXPECT_FALSE(ETagStrongMatch("a", "a"));
  EXPECT_TRUE(ETagWeakMatch("W/\"a\"", "\"a\""));
  EXPECT_TRUE(ETagWeakMatch("\"a\"", "W/\"a\""));
  EXPECT_FALSE(ETagWeakMatch("\"a\"", "\"b\""));
  EXPECT_FALSE(ETagWeakMatch("", ""));
}

TEST(ConditionalTest, Preconditions) {
  using Outcome = PreconditionOutcome::Kind;
  // HTTP dates carry whole seconds, so mod has to be cut to its second before comparing. Otherwise
  // the extra half second would make it look newer than its own date, and "ims same second" would
  // give kProceed.
  const Time mod = Time(std::chrono::milliseconds(1000000000500));  // .5 s past a whole second
  const std::string same = "Sun, 09 Sep 2001 01:46:40 GMT";         // mod in whole seconds
  const std::string later = "Sun, 09 Sep 2001 01:46:41 GMT";
  const std::string earlier = "Sun, 09 Sep 2001 01:46:39 GMT";
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string etag;
    Time modtime;
    Outcome outcome;
    // False in the cases where If-Range is present and does not match; a kFailed or kNotModified
    // outcome leaves it true.
    bool honour_range;
  };
  // If-Match takes precedence over If-Unmodified-Since, and If-None-Match over If-Modified-Since,
  // so the date in those pairs is ignored although alone it would change the outcome. A matching
  // If-None-Match is kNotModified for GET but kFailed for PUT. If-Range wants the exact date or a
  // strong tag; a later date is not enough.
  const Case cases[] = {
      {"plain", "GET", {}, "", mod, Outcome::kProceed, true},
      {"ims same second",
       "GET",
       {{"If-Modified-Since", same}},
       "",
       mod,
       Outcome::kNotModified,
       true},
      {"ims later", "HEAD", {{"If-Modified-Since", later}}, "", mod, Outcome::kNotModified, true},
      {"ims earlier", "GET", {{"If-Modified-Since", earlier}}, "", mod, Outcome::kProceed, true},
      {"ims garbage", "GET", {{"If-Modified-Since", "soon"}}, "", mod, Outcome::kProceed, true},
      {"ims on POST", "POST", {{"If-Modified-Since", later}}, "", mod, Outcome::kProceed, true},
      {"ims unknown time",
       "GET",
       {{"If-Modified-Since", later}},
       "",
       Time(),
       Outcome::kProceed,
       true},
      {"ius same", "GET", {{"If-Unmodified-Since", same}}, "", mod, Outcome::kProceed, true},
      {"ius earlier", "GET", {{"If-Unmodified-Since", earlier}}, "", mod, Outcome::kFailed, true},
      {"ius earlier on PUT",
       "PUT",
       {{"If-Unmodified-Since", earlier}},
       "",
       mod,
       Outcome::kFailed,
       true},
      {"ius garbage", "GET", {{"If-Unmodified-Since", "x"}}, "", mod, Outcome::kProceed, true},
      {"if-match star",
       "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", earlier}},
       "\"a\"",
       mod,
       Outcome::kProceed,
       true},
      {"if-match list",
       "GET",
       {{"If-Match", "\"x\", \"a\""}},
       "\"a\"",
       mod,
       Outcome::kProceed,
       true},
      {"if-match other", "GET", {{"If-Match", "\"b\""}}, "\"a\"", mod, Outcome::kFailed, true},
      {"if-match weak", "GET", {{"If-Match", "W/\"a\""}}, "W/\"a\"", mod, Outcome::kFailed, true},
      {"inm match", "GET", {{"If-None-Match", "\"a\""}}, "\"a\"", mod, Outcome::kNotModified, true},
      {"inm weak match",
       "GET",
       {{"If-None-Match", "W/\"a\""}},
       "\"a\"",
       mod,
       Outcome::kNotModified,
       true},
      {"inm match on PUT", "PUT", {{"If-None-Match", "*"}}, "\"a\"", mod, Outcome::kFailed, true},
      {"inm other ignores ims",
       "GET",
       {{"If-None-Match", "\"b\""}, {"If-Modified-Since", later}},
       "\"a\"",
       mod,
       Outcome::kProceed,
       true},
      {"if-range same date", "GET", {{"If-Range", same}}, "", mod, Outcome::kProceed, true},
      {"if-range other date", "GET", {{"If-Range", later}}, "", mod, Outcome::kProceed, false},
      {"if-range unknown time", "GET", {{"If-Range", same}}, "", Time(), Outcome::kProceed, false},
      {"if-range etag", "GET", {{"If-Range", "\"a\""}}, "\"a\"", mod, Outcome::kProceed, true},
      {"if-range weak etag",
       "GET",
       {{"If-Range", "W/\"a\""}},
       "W/\"a\"",
       mod,
       Outcome::kProceed,
       false},
      {"if-range garbage", "GET", {{"If-Range", "x"}}, "", mod, Outcome::kProceed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = *NewRequest(c.method, "/f");
    for (const auto& [k, v] : c.headers) r.header.Add(k, v);
    PreconditionOutcome got = EvaluatePreconditions(r, c.etag, c.modtime);
    EXPECT_EQ(got.kind, c.outcome);
    EXPECT_EQ(got.honour_range, c.honour_range);
  }
}

}  // namespace
}  // namespace quenlow::web
