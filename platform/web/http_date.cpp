/*
 * Converts between clock time points and HTTP date text. Parsing tries one fixed layout after
 * another; each layout function walks a Scanner over the text and fills a Fields, and ToTime then
 * checks the ranges and builds the time point. The Scanner remembers a failure, so the layout
 * functions run straight through and ask once, at the end, whether everything matched. Formatting
 * overwrites fixed positions in a template string.
 */
#include "platform/web/http_date.h"

#include <array>

#include "fmt/format.h"

namespace quenlow::web {
namespace {

using std::chrono::days;
using std::chrono::seconds;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the date text; every reader fails once anything mismatched.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // A match after an earlier failure still returns false, since ok_ is never set back to true.
  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return ok_ = false;
    s_.remove_prefix(lit.size());
    return ok_;
  }
  // Exactly n digits.
  int Digits(size_t n) {
    int v = 0;
    if (s_.size() < n) {
      ok_ = false;
      return 0;
    }
    for (size_t i = 0; i < n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') {
        ok_ = false;
        return 0;
      }
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(n);
    return v;
  }
  // Index of the name in the table that s starts with, or -1.
  template <size_t N>
  int Name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      if (s_.substr(0, names[i].size()) == names[i]) {
        s_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return -1;
  }
  bool done() const { return ok_ && s_.empty(); }
  bool ok() const { return ok_; }
  char Peek() const { return s_.empty() ? '\0' : s_[0]; }

 private:
  std::string_view s_;
  bool ok_ = true;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Result<Time> ToTime(const Fields& f) {
  // The ok() test below checks the day against its month and leap years: 29 Feb 2000 passes, 31
  // Feb 1994 does not.
  std::chrono::year_month_day ymd{std::chrono::year(f.year),
                                  std::chrono::month(static_cast<unsigned>(f.month)),
                                  std::chrono::day(static_cast<unsigned>(f.day))};
  // 60 is allowed for a leap second; it reads as the next second.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) {
    return Error::New("invalid HTTP date: field out of range");
  }
  // The sum stays in whole seconds so that the range test comes before the conversion to clock
  // ticks.
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(f.hour) +
           std::chrono::minutes(f.minute) + seconds(f.second);
  // The clock counts nanoseconds in 64 bits (years 1678 to 2261); a four-digit year outside
  // that would overflow the conversion.
  if (t < std::chrono::ceil<seconds>(Time::min()) || t > std::chrono::floor<seconds>(Time::max())) {
    return Error::New("invalid HTTP date: year out of range");
  }
  return Time(std::chrono::duration_cast<Time::duration>(t.time_since_epoch()));
}

void ReadClock(Scanner& s, Fields& f) {
  f.hour = s.Digits(2);
  s.Literal(":");
  f.minute = s.Digits(2);
  s.Literal(":");
  f.second = s.Digits(2);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ParseImfFixdate(std::string_view text, Fields& f) {
  Scanner s(text);
  // A known name is required, but its index is not used. "Sunday," matches "Sun" here and then
  // fails on the comma, which leaves that form to ParseRfc850.
  s.Name(kDays);
  s.Literal(", ");
  f.day = s.Digits(2);
  s.Literal(" ");
  // An unknown month gives -1 + 1 = 0, which goes no further because done() is then false.
  f.month = s.Name(kMonths) + 1;
  s.Literal(" ");
  f.year = s.Digits(4);
  s.Literal(" ");
  ReadClock(s, f);
  s.Literal(" GMT");
  return s.done();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
bool ParseRfc850(std::string_view text, Fields& f, int current_year) {
  Scanner s(text);
  s.Name(kLongDays);
  s.Literal(", ");
  f.day = s.Digits(2);
  s.Literal("-");
  f.month = s.Name(kMonths) + 1;
  s.Literal("-");
  int yy = s.Digits(2);
  s.Literal(" ");
  ReadClock(s, f);
  s.Literal(" GMT");
  if (!s.done()) return false;
  // With current_year 2025, 94 first becomes 2094, which is past 2075 and so drops to 1994, while
  // 70 stays 2070.
  int century = current_year / 100 * 100;
  f.year = century + yy;
  if (f.year > current_year + 50) f.year -= 100;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool ParseAsctime(std::string_view text, Fields& f) {
  Scanner s(text);
  s.Name(kDays);
  s.Literal(" ");
  f.month = s.Name(kMonths) + 1;
  s.Literal(" ");
  // A day below 10 is padded with a second blank: "Nov  6" reads one digit, "Jan 12" two.
  if (s.Peek() == ' ') {
    s.Literal(" ");
    f.day = s.Digits(1);
  } else {
    f.day = s.Digits(2);
  }
  s.Literal(" ");
  ReadClock(s, f);
  s.Literal(" ");
  f.year = s.Digits(4);
  return s.done();
}

}  // namespace

std::string FormatHTTPDate(Time t) {
  // Rounding down, not toward zero, keeps times before 1970 right: half a second before the epoch
  // is 23:59:59 of the day before, and secs - day is never negative.
  auto secs = std::chrono::floor<seconds>(t);
  auto day = std::chrono::floor<days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<seconds> clock{secs - day};
  unsigned weekday = std::chrono::weekday(day).c_encoding();
  // A time point of nanoseconds spans the years 1677 to 2262: four digits always.
  const int year = static_cast<int>(ymd.year());
  std::string_view month = kMonths[static_cast<unsigned>(ymd.month()) - 1];
  std::string out = "Ddd, 00 Mmm 0000 00:00:00 GMT";
  // Fills from the right with leading zeros: digits(5, 2, 6) writes '6' at 6 and '0' at 5.
  auto digits = [&out](size_t at, size_t width, long value) {
    for (size_t i = width; i > 0; --i, value /= 10)
      out[at + i - 1] = static_cast<char>('0' + value % 10);
  };
  out.replace(0, 3, kDays[weekday]);
  digits(5, 2, static_cast<unsigned>(ymd.day()));
  out.replace(8, 3, month);
  digits(12, 4, year);
  digits(17, 2, clock.hours().count());
  digits(20, 2, clock.minutes().count());
  digits(23, 2, clock.seconds().count());
  return out;
}

Result<Time> ParseHTTPDate(std::string_view text) {
  Fields f;
  // Text that fits a layout but names an impossible date returns the error of ToTime at once. The
  // current time is needed only for the two-digit year.
  if (ParseImfFixdate(text, f) || ParseAsctime(text, f)) return ToTime(f);
  auto today = std::chrono::floor<days>(std::chrono::system_clock::now());
  int current_year = static_cast<int>(std::chrono::year_month_day{today}.year());
  f = Fields{};
  if (ParseRfc850(text, f, current_year)) return ToTime(f);
  return Error::New(fmt::format("invalid HTTP date \"{}\"", text));
}

}  // namespace quenlow::web
