/*
 * Converts instants to and from RFC 3339 text and moves them between zones. Formatting first
 * settles the offset for the instant, then AppendAt shifts the seconds by it, splits them into
 * calendar fields and builds the text in a local buffer. Parsing runs the other way: one position
 * moves left to right through the text, the fields are range-checked, and the offset is subtracted
 * to get back to UTC seconds.
 */
#include "platform/json/time.h"

#include <fmt/format.h>

#include "platform/json/civil.h"
#include "platform/json/local_offset.h"

namespace quenlow::json {
namespace {

using civil::Civil;
using civil::CivilFromSeconds;
using civil::DaysFromCivil;
using civil::DaysInMonth;

constexpr int64_t kNanosPerSecond = 1000000000;

// Reads exactly n decimal digits at text[*pos].
bool Digits(std::string_view text, size_t* pos, size_t n, unsigned* out) {
  // Neither *pos nor *out is written until all n digits have been read, so a failed call leaves
  // both as they were.
  if (*pos + n > text.size()) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

// Writes v as exactly n decimal digits (zero-padded; v must fit) and returns the end.
char* PutDigits(char* p, unsigned v, int n) {
  // Filled from the right because v % 10 yields the lowest digit first: v = 7 with n = 2 writes
  // '7', then '0', giving "07".
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

bool Expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

// Division truncates toward zero, so a negative nsec can leave a negative remainder, which borrows
// one second. Unix(0, -1) becomes sec -1, nsec 999999999.
Time Time::Unix(int64_t sec, int64_t nsec) {
  sec += nsec / kNanosPerSecond;
  nsec %= kNanosPerSecond;
  if (nsec < 0) {
    nsec += kNanosPerSecond;
    --sec;
  }
  return Time(sec, static_cast<int32_t>(nsec), Zone::kLocal, 0);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return Unix(0, ns);
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  auto d = std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}

// Offset 0 becomes kUtc rather than kFixed, so Parse gives "+00:00" and "Z" the same zone.
Time Time::In(int32_t offset_seconds) const {
  if (offset_seconds == 0) return Utc();
  return Time(sec_, nsec_, Zone::kFixed, offset_seconds);
}

int32_t Time::Offset() const {
  switch (zone_) {
    case Zone::kUtc:
      return 0;
    case Zone::kFixed:
      return offset_;
    case Zone::kLocal:
      return LocalOffset(sec_);
  }
  return 0;
}

Result<std::string> Time::Format() const {
  std::string out;
  if (Error err = AppendFormat(out); !err.ok()) return err;
  return out;
}

Error Time::AppendFormat(std::string& out) const { return AppendAt(out, Offset()); }

Error Time::AppendFormat(std::string& out, const LocalOffsets& local) const {
  return AppendAt(out, zone_ == Zone::kLocal ? local.At(sec_) : Offset());
}

// The year is tested after the shift, so 9999-12-31T23:00:00Z shown at +02:00 is refused as year
// 10000. Nothing reaches out before the final append, which keeps it unchanged on failure.
Error Time::AppendAt(std::string& out, int32_t offset) const {
  Civil c = CivilFromSeconds(sec_ + offset);
  if (c.year < 0 || c.year > 9999) {
    return Error::New(fmt::format("json: time year {} outside of range [0,9999]", c.year));
  }
  // "2006-01-02T15:04:05.999999999+07:00" is 35 characters; 39 with the six-digit hours of the
  // largest fixed offset.
  char buf[40];
  char* p = buf;
  p = PutDigits(p, static_cast<unsigned>(c.year), 4);
  *p++ = '-';
  p = PutDigits(p, c.month, 2);
  *p++ = '-';
  p = PutDigits(p, c.day, 2);
  *p++ = 'T';
  p = PutDigits(p, c.hour, 2);
  *p++ = ':';
  p = PutDigits(p, c.minute, 2);
  *p++ = ':';
  p = PutDigits(p, c.second, 2);
  if (nsec_ != 0) {
    *p++ = '.';
    unsigned frac = static_cast<unsigned>(nsec_);
    int digits = 9;
    // Ends because nsec_ is nonzero here. For 120 ns one zero is stripped, leaving frac 12 and
    // digits 8, and the padding gives ".00000012".
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    p = PutDigits(p, frac, digits);
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    // Leftover seconds are dropped from the printed offset although the clock fields include them:
    // -30 gives 0 minutes and prints "+00:00". Dividing first also keeps the negation below from
    // overflowing.
    int32_t minutes = offset / 60;
    *p++ = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    // A fixed offset may be any number of hours; two digits at least.
    const unsigned hours = static_cast<unsigned>(minutes / 60);
    int digits = 2;
    // 400000 seconds is 6666 minutes, or 111 hours and 6 minutes; rest starts at 1, so digits
    // becomes 3 and the text is "+111:06".
    for (unsigned rest = hours / 100; rest != 0; rest /= 10) ++digits;
    p = PutDigits(p, hours, digits);
    *p++ = ':';
    p = PutDigits(p, static_cast<unsigned>(minutes % 60), 2);
  }
  out.append(buf, static_cast<size_t>(p - buf));
  return {};
}

Result<Time> Time::Parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Error::New(fmt::format("json: cannot parse time \"{}\" as RFC 3339: {}", text, why));
  };
  size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, &pos, 4, &year) || !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &month) ||
      !Expect(text, &pos, '-') || !Digits(text, &pos, 2, &day) || !Expect(text, &pos, 'T') ||
      !Digits(text, &pos, 2, &hour) || !Expect(text, &pos, ':') ||
      !Digits(text, &pos, 2, &minute) || !Expect(text, &pos, ':') ||
      !Digits(text, &pos, 2, &second)) {
    return fail("bad layout");
  }
  // The month must be checked first, since DaysInMonth is then called with it.
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  int64_t nsec = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit counts 100000000 ns, so ".25" adds 200000000 and 50000000. After nine digits
    // scale is 0, and further digits are accepted but add nothing.
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nsec += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return fail("empty fraction");
  }
  int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    unsigned oh = 0, om = 0;
    if (!Digits(text, &pos, 2, &oh) || !Expect(text, &pos, ':') || !Digits(text, &pos, 2, &om)) {
      return fail("bad zone offset");
    }
    if (oh > 23 || om > 59) return fail("zone offset out of range");
    offset = sign * static_cast<int32_t>(oh * 3600 + om * 60);
  } else {
    return fail("missing zone");
  }
  if (pos != text.size()) return fail("extra text after the time");
  // The fields are wall-clock time at the written offset: 08:07:08+02:00 less 7200 seconds is
  // 06:07:08Z. In() then restores the offset for display without moving the instant.
  int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Time(local - offset, static_cast<int32_t>(nsec), Zone::kUtc, 0).In(offset);
}

}  // namespace quenlow::json
