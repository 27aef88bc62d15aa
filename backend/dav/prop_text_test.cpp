/*
 * Compares the appending functions with more general ways to get the same text: Escape over
 * web::PathEscape for hrefs, EtagOf for entity tags, web::FormatHTTPDate and strftime for dates.
 * The expected values are computed, not written down, so a change to the output of one of those
 * functions has to be matched in the appending ones.
 */
#include "backend/dav/prop_text.h"

#include <gtest/gtest.h>

#include <ctime>

#include "backend/dav/state.h"
#include "backend/dav/xml.h"
#include "platform/web/escape.h"
#include "platform/web/http_date.h"

namespace quenlow::dav {
namespace {

std::string allBytes() {
  std::string s;
  for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// The listing's own escaping gives what the general escapers give together.
TEST(PropTextTest, HrefSegmentsAsPathEscapeThenXml) {
  const std::string names[] = {"plain.txt", "a b",      "\xc3\xbc.txt", "a&b",    "100%",
                               "x?y#z",     "semi;col", "<tag>",        "'q\"",  "~$+:=@-._",
                               "comma,",    "",         allBytes()};
  for (const std::string& name : names) {
    // Starts from text already there, so overwriting instead of appending would show.
    std::string out = "/dav/";
    AppendHrefSegment(out, name);
    EXPECT_EQ(out, "/dav/" + Escape(web::PathEscape(name))) << name;
  }
}

TEST(PropTextTest, EtagAsTheApiGivesIt) {
  struct Case {
    time_t sec;
    long nsec;
    off_t size;
  };
  // The cases include a time before 1970, which makes the number negative, and a size that needs
  // more than 32 bits.
  const Case cases[] = {{0, 0, 0},
                        {1700000000, 123456789, 4096},
                        {1, 999999999, 1},
                        {-5, 0, 3},
                        {4102444800, 5, int64_t{1} << 40}};
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mtim = {c.sec, c.nsec};
    st.st_size = c.size;
    std::string out;
    AppendEtag(out, st.st_mtim, st.st_size);
    EXPECT_EQ(out, EtagOf("name.txt", st)) << c.sec << " " << c.size;
  }
}

std::string isoByStrftime(int64_t seconds) {
  // Goes by the C library's calendar rather than std::chrono's, so the two check each other.
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

TEST(PropTextTest, DatesAsTheClockFormatsThem) {
  // The epoch, a leap day, the end of a century that is no leap year, repeats of one second
  // (the kept text) and a second after them.
  const int64_t times[] = {0,          951782400,  951868799,  4107542399, 4102444800,
                           1700000000, 1700000000, 1700000001, 1700000000, 86399};
  // One object serves the whole run, so a kept text that outlived its second, or was mixed up
  // between the two forms, would show.
  DateText dates;
  for (int64_t t : times) {
    std::string http = "<";
    dates.AppendHttp(http, t);
    EXPECT_EQ(http, "<" + web::FormatHTTPDate(web::Time(std::chrono::seconds(t)))) << t;
    std::string iso = ">";
    dates.AppendIso(iso, t);
    EXPECT_EQ(iso, ">" + isoByStrftime(t)) << t;
  }
}

}  // namespace
}  // namespace quenlow::dav
