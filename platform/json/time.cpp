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

bool Expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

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
  int32_t offset = Offset();
  Civil c = CivilFromSeconds(sec_ + offset);
  if (c.year < 0 || c.year > 9999) {
    return Error::New(fmt::format("json: time year {} outside of range [0,9999]", c.year));
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (nsec_ != 0) {
    std::string frac = fmt::format("{:09}", nsec_);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    int32_t minutes = offset / 60;
    char sign = '+';
    if (minutes < 0) {
      sign = '-';
      minutes = -minutes;
    }
    out += fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
  }
  return out;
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
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  int64_t nsec = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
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
  int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Time(local - offset, static_cast<int32_t>(nsec), Zone::kUtc, 0).In(offset);
}

}  // namespace quenlow::json
