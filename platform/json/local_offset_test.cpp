#include "platform/json/local_offset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/time.h"
#include "platform/json/zone_rules.h"
#include "platform/testutil/scoped_zone.h"

namespace quenlow::json {
namespace {

bool HaveZone(const char* name) {
  return access((std::string("/usr/share/zoneinfo/") + name).c_str(), R_OK) == 0;
}

// Instants to compare: every day from 1800 to 2200, each change of offset the C library shows
// between them (found by bisection) with the seconds on both sides, and the edges of the range.
std::vector<int64_t> Instants() {
  std::vector<int64_t> out;
  const int64_t from = -5364662400, to = 7258118400, step = 3 * 86400 - 37;
  int64_t prev = from;
  int32_t prev_off = LocalOffsetFromLibc(prev);
  for (int64_t t = from; t < to; t += step) {
    out.push_back(t);
    int32_t off = LocalOffsetFromLibc(t);
    if (off != prev_off) {
      int64_t lo = prev, hi = t;  // offset(lo) != offset(hi)
      while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        (LocalOffsetFromLibc(mid) == prev_off ? lo : hi) = mid;
      }
      for (int64_t d = -2; d <= 2; ++d) out.push_back(hi + d);
    }
    prev = t;
    prev_off = off;
  }
  const int64_t big = int64_t{1} << 40;
  for (int64_t t : {int64_t{INT32_MIN}, int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, int64_t{0},
                    int64_t{-1}, big - 1, big, big + 1,
                    -big + 1, -big, -big - 1, int64_t{1} << 62, -(int64_t{1} << 62)}) {
    out.push_back(t);
  }
  return out;
}

// Zone files with DST on both hemispheres, half-hour and negative daylight time, a jump over
// the date line, leap-second records, and POSIX strings with every date form and rule times
// below zero and past 24 hours; the C library's own answer is the expected one.
TEST(LocalOffsetTest, EqualsTheCLibraryEverywhere) {
  const char* zones[] = {
      "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Sao_Paulo",
      "Europe/Dublin", "Pacific/Apia", "Asia/Kolkata", "right/Europe/London",
      ":America/Los_Angeles", "/usr/share/zoneinfo/Africa/Casablanca", "UTC", "",
      "<+0530>-5:30", "EST5EDT,M3.2.0,M11.1.0", "AEST-10AEDT,M10.1.0,M4.1.0/3",
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "IST-1GMT0,M10.5.0,M3.5.0/1", "XXX3YYY,J60/2,J300/25",
      "XXX3YYY2:30,59/0,299/167", "CET-1CEST",  // no dates: answered by the C library
      "Not/AZone", nullptr,
  };
  const std::vector<int64_t> instants = [] {
    testutil::ScopedZone tz("Europe/Berlin");
    return Instants();
  }();
  for (const char* zone : zones) {
    std::string label = zone == nullptr ? "(unset)" : zone;
    if (label.find('/') != std::string::npos && label.front() != '/' && label.front() != ':' &&
        label != "Not/AZone" && !HaveZone(zone)) {
      continue;
    }
    testutil::ScopedZone tz(zone);
    std::vector<int64_t> times = instants;
    std::vector<int64_t> own = Instants();  // this zone's own changes too
    times.insert(times.end(), own.begin(), own.end());
    int mismatches = 0;
    for (int64_t t : times) {
      int32_t want = LocalOffsetFromLibc(t);
      int32_t got = LocalOffset(t);
      if (got != want && ++mismatches <= 5) {
        ADD_FAILURE() << label << " at " << t << ": got " << got << ", want " << want;
      }
      if (t >= -62135596800 && t < (int64_t{1} << 37)) {  // years 1 to 6325
        EXPECT_EQ(*Time::Unix(t).Format(), *Time::Unix(t).In(want).Format()) << label << t;
      }
    }
    EXPECT_EQ(mismatches, 0) << label;
  }
}

TEST(LocalOffsetTest, ZoneRulesReadTheirSources) {
  Result<ZoneRules> fixed = ZoneRules::FromPosix("<+0530>-5:30");
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(fixed->OffsetAt(0), 5 * 3600 + 1800);
  // 2024-03-31T01:00:00Z and 2024-10-27T01:00:00Z, when Berlin's summer time starts and ends.
  Result<ZoneRules> berlin = ZoneRules::FromPosix("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(berlin.ok());
  EXPECT_EQ(berlin->OffsetAt(1711846799), 3600);
  EXPECT_EQ(berlin->OffsetAt(1711846800), 7200);
  EXPECT_EQ(berlin->OffsetAt(1729990799), 7200);
  EXPECT_EQ(berlin->OffsetAt(1729990800), 3600);
  for (const char* bad : {"", "X1", "CET", "CET-1CEST,M13.5.0,M10.5.0", "CET-1CEST,M3.5.0",
                          "CET-1CEST,M3.5.0,M10.5.0/3junk", "<+05-5", "CET-1CEST"}) {
    EXPECT_FALSE(ZoneRules::FromPosix(bad).ok()) << bad;
  }
  for (std::string bad : {std::string(), std::string("TZif2"), std::string(44, '\0'),
                          std::string("TZif2") + std::string(39, '\xff')}) {
    EXPECT_FALSE(ZoneRules::FromTzif(bad).ok());
  }
}

// Many threads at once read the same zone; each answer must still be the C library's.
TEST(LocalOffsetTest, ConcurrentLookups) {
  if (!HaveZone("America/New_York")) GTEST_SKIP() << "no zone database";
  testutil::ScopedZone tz("America/New_York");
  std::vector<int64_t> times;
  std::vector<int32_t> want;
  for (int64_t t = 0; t < 2000000000; t += 999983) {
    times.push_back(t);
    want.push_back(LocalOffsetFromLibc(t));
  }
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < wrong.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        for (size_t k = 0; k < times.size(); ++k) wrong[i] += LocalOffset(times[k]) != want[k];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace quenlow::json
