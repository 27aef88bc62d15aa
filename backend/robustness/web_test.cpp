// The request-line, query, cookie, range, date and content sniffing parsers of platform/web over
// mutated and hostile input.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "backend/robustness/exercise.h"
#include "platform/web/cookie.h"
#include "platform/web/escape.h"
#include "platform/web/http_date.h"
#include "platform/web/range.h"
#include "platform/web/sniff.h"
#include "platform/web/url.h"
#include "platform/web/values.h"

namespace quenlow::robustness {
namespace {

TEST(Web, ParseRequestTarget) {
  // The seeds cover the different target shapes: a path with a query, an absolute URL, the lone
  // asterisk and an IPv6 host with a fragment.
  Exercise("web::ParseRequestTarget", 201,
           {"/a%20b/c?x=1&y=%2F", "http://host:8080/p/q?z", "*", "/api/raw/%E2%82%AC?files=a,b",
            "https://[::1]/x#frag"},
           [](const std::string& in) {
             Result<web::URL> u = web::ParseRequestTarget(in);
             if (!u.ok()) {
               EXPECT_FALSE(u.error().message().empty());
               // The accessors need a parsed URL, so rejected input stops here. For accepted input
               // they only have to return.
               return;
             }
             (void)u->EscapedPath();
             (void)u->RequestURI();
             (void)u->Query();
           });
}

// Every two bytes after a scheme, after "//" and at the start of a path: the shapes where the
// URL library's grammar branches first.
TEST(Web, ParseRequestTargetShortTails) {
  // Exhaustive rather than random: 5 prefixes times 65536 byte pairs make 327680 inputs. It does
  // not go through Exercise, so the iteration setting has no effect on it.
  for (std::string_view prefix : {"a:", "http://", "/", "http://h/", "a:/"}) {
    for (int b1 = 0; b1 < 256; ++b1) {
      for (int b2 = 0; b2 < 256; ++b2) {
        std::string in(prefix);
        in += static_cast<char>(b1);
        in += static_cast<char>(b2);
        Result<web::URL> u = web::ParseRequestTarget(in);
        if (!u.ok()) {
          // The exact text is required here, so each rejection must give this one message
          // whichever byte caused it.
          EXPECT_EQ(u.error().message(), "invalid URI for request");
        }
      }
    }
  }
}

TEST(Web, ParseQuery) {
  // Both the strict and the lenient parser see each input; only the strict one has an error to
  // inspect.
  Exercise("web::ParseQuery", 202, {"a=1&b=%20x&c&d=&=e", "files=a%2Cb,c&algo=zip&inline=true"},
           [](const std::string& in) {
             Result<web::Values> v = web::ParseQuery(in);
             if (!v.ok()) {
               EXPECT_FALSE(v.error().message().empty());
             }
             (void)web::ParseQueryLenient(in);
           });
}

// Whatever unescapes, escapes back to text that unescapes to the same bytes.
TEST(Web, UnescapeRoundTrips) {
  // The seeds mix valid escapes with a bad one and ones cut short, since each mutation starts from
  // either side of the accept line.
  Exercise("web::QueryUnescape", 203, {"a%20b+c%2F%zz", "%e2%82%ac%", "x%2"},
           [](const std::string& in) {
             Result<std::string> q = web::QueryUnescape(in);
             if (q.ok()) {
               // The decoded bytes are compared, not the escaped text, because escapes are not
               // unique: a+b and a%20b both decode to the same query value.
               Result<std::string> back = web::QueryUnescape(web::QueryEscape(*q));
               ASSERT_TRUE(back.ok());
               EXPECT_EQ(*back, *q);
             } else {
               EXPECT_FALSE(q.error().message().empty());
             }
             // Paths take the same input separately because their rules differ: a plus sign means
             // a space in a query but stands for itself in a path.
             Result<std::string> p = web::PathUnescape(in);
             if (p.ok()) {
               Result<std::string> back = web::PathUnescape(web::PathEscape(*p));
               ASSERT_TRUE(back.ok());
               EXPECT_EQ(*back, *p);
             }
           });
}

TEST(Web, ParseCookies) {
  Exercise("web::ParseCookies", 204, {"auth=abc.def.ghi; theme=\"dark\"", "a=1;b=2;;c", "=x; y="},
           [](const std::string& in) {
             // Passes two header values, the input and its first half, so joining several headers
             // is covered, including one that stops in the middle of a cookie.
             std::vector<web::Cookie> c = web::ParseCookies({in, in.substr(0, in.size() / 2)});
             for (const web::Cookie& k : c) EXPECT_FALSE(k.name.empty());
           });
}

// Every satisfiable range lies inside the representation and is not empty.
TEST(Web, ParseRange) {
  // The extremes matter most: at size 0 no start can be below the size, so any range reported
  // there fails, and at the 64-bit maximum careless end arithmetic would wrap.
  const uint64_t sizes[] = {0, 1, 10, 1000, std::numeric_limits<uint64_t>::max()};
  Exercise("web::ParseRange", 205,
           {"bytes=0-9", "bytes=-5", "bytes=5-", "BYTES = 0-0 , 2-3,-1", "bytes=1-2,1-2,1-2",
            "items=0-1", "bytes=18446744073709551615-"},
           [&](const std::string& in) {
             for (uint64_t size : sizes) {
               web::RangeRequest r = web::ParseRange(in, size);
               // The other kinds carry no ranges to serve, so the bounds below do not apply to
               // them.
               if (r.kind != web::RangeRequest::Kind::kRanges) continue;
               for (const web::ByteRange& b : r.ranges) {
                 EXPECT_GT(b.length, 0u) << in;
                 EXPECT_LT(b.start, size) << in;
                 // Written as a subtraction because b.start + b.length could wrap at the largest
                 // size. For size 10 and start 5 the length may be at most 5.
                 EXPECT_LE(b.length, size - b.start) << in;
                 (void)b.ContentRange(size);
               }
             }
           });
}

TEST(Web, ParseHTTPDate) {
  // The first three seeds write dates in three different layouts, which is why the round trip
  // compares times and not text.
  Exercise("web::ParseHTTPDate", 206,
           {"Mon, 02 Jan 2006 15:04:05 GMT", "Monday, 02-Jan-06 15:04:05 GMT",
            "Mon Jan  2 15:04:05 2006", "Sun, 31 Dec 9999 23:59:59 GMT"},
           [](const std::string& in) {
             Result<web::Time> t = web::ParseHTTPDate(in);
             if (t.ok()) {
               Result<web::Time> back = web::ParseHTTPDate(web::FormatHTTPDate(*t));
               ASSERT_TRUE(back.ok()) << in;
               EXPECT_EQ(*back, *t) << in;
             } else {
               EXPECT_FALSE(t.error().message().empty());
             }
           });
}

TEST(Web, DetectContentType) {
  // The ftyp seed is given an explicit length of 12 because a C string would end at its first NUL.
  // Its literal is split after \x18 because f is a hex digit and would join the escape.
  Exercise("web::DetectContentType", 207,
           {"<!DOCTYPE html><html>", "\x89PNG\r\n\x1a\n", "%PDF-1.4", "\xef\xbb\xbftext",
            "GIF89a", "RIFF\x10\0\0\0WEBPVP8 ", std::string("\0\0\0\x18" "ftypmp42", 12),
            "PK\x03\x04", "\x1f\x8b\x08"},
           [](const std::string& in) { EXPECT_FALSE(web::DetectContentType(in).empty()); });
}

}  // namespace
}  // namespace quenlow::robustness
