/*
 * Writes hrefs, entity tags and dates as text for a caller's string. Href characters are looked up
 * in a table filled at compile time and copied in runs, entity tags are put together in a stack
 * buffer, and dates are formatted again only when the second asked for differs from the last one
 * of the same form.
 */
#include "backend/dav/prop_text.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <iterator>

#include "platform/web/http_date.h"

namespace quenlow::dav {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The characters a path element keeps as they are: RFC 3986's unreserved ones and the
// sub-delimiters web::PathEscape leaves alone.
constexpr bool keptInPath(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~' || c == '$' || c == '+' || c == ':' ||
         c == '=' || c == '@';
}

struct KeptTable {
  bool kept[256];
  constexpr KeptTable() : kept() {
    for (int c = 0; c < 256; ++c) kept[c] = keptInPath(static_cast<unsigned char>(c));
  }
};
constexpr KeptTable kKept;

}  // namespace

// No terminating zero is written, so the returned end is the sole mark of the length. A time of
// 1.999999999 s and size 1 give 773593ff followed by 1, in quotes.
char* PutEtag(char* at, const struct timespec& modified, int64_t size) {
  const int64_t nanos = static_cast<int64_t>(modified.tv_sec) * 1'000'000'000 +
                        static_cast<int64_t>(modified.tv_nsec);
  *at++ = '"';
  // 17 characters hold a sign and the 16 hexadecimal digits of 64 bits.
  at = std::to_chars(at, at + 17, nanos, 16).ptr;
  at = std::to_chars(at, at + 17, size, 16).ptr;
  *at++ = '"';
  return at;
}

void AppendHrefSegment(std::string& out, std::string_view segment) {
  size_t plain = 0;  // the start of the run not yet appended
  for (size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    if (kKept.kept[c]) continue;
    out.append(segment.substr(plain, i - plain));
    // A space becomes %20, while the ampersand takes its XML form, which is why it is not among
    // the kept characters.
    if (c == '&') {
      out += "&amp;";
    } else {
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, 3);
    }
    plain = i + 1;
  }
  // The run after the last escaped byte: empty if that byte ended the segment, the whole segment
  // if nothing was escaped.
  out.append(segment.substr(plain));
}

void AppendEtag(std::string& out, const struct timespec& modified, int64_t size) {
  char text[kMaxEtag];
  out.append(text, PutEtag(text, modified, size));
}

void DateText::AppendHttp(std::string& out, int64_t seconds) { out += Http(seconds); }

void DateText::AppendIso(std::string& out, int64_t seconds) { out += Iso(seconds); }

std::string_view DateText::Http(int64_t seconds) {
  if (http_.seconds != seconds) {
    http_.text = web::FormatHTTPDate(web::Time(std::chrono::seconds(seconds)));
    http_.seconds = seconds;
  }
  return http_.text;
}

std::string_view DateText::Iso(int64_t seconds) {
  if (iso_.seconds != seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(seconds)};
    // Rounding down rather than toward zero keeps the time of day from going negative before 1970:
    // second -1 falls on day -1 at 23:59:59.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> clock{t - day};
    iso_.text.clear();
    fmt::format_to(std::back_inserter(iso_.text), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z",
                   static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), clock.hours().count(),
                   clock.minutes().count(), clock.seconds().count());
    iso_.seconds = seconds;
  }
  return iso_.text;
}

}  // namespace quenlow::dav
