/*
 * Finds the UTC offset for an instant from a binary zone file or a POSIX TZ string. ForTz picks
 * the source and hands it to FromTzif or FromPosix, and both send rule text to ParsePosix. What
 * they build is a sorted list of transitions with an offset for each, an offset for the time
 * before them, and an optional rule. OffsetAt then only reads that state. Input that does not
 * parse in full gives an error instead of a partly filled zone.
 */
#include "platform/json/zone_rules.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/json/civil.h"

namespace quenlow::json {
namespace {

constexpr const char* kDefaultZoneFile = "/etc/localtime";
constexpr const char* kZoneDirectory = "/usr/share/zoneinfo";
// Zone files are a few KiB; anything far bigger is not one.
constexpr size_t kMaxZoneFile = 1 << 20;

Error Malformed(std::string_view why) { return Error::New("time zone: " + std::string(why)); }

// Reads a whole small file; empty when it cannot.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A directory can be opened but not read, so a name that is only a folder of zones ends here
    // and counts as unreadable.
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Checked after every chunk, so an endless source is given up at most one buffer past the
    // limit.
    if (out.size() > kMaxZoneFile) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

// Big-endian reads over a byte view that refuse to run past its end.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool Skip(size_t n) {
    // Compared with the bytes left and not as pos_ + n, which could wrap for a huge n. pos_ never
    // passes the end, so the subtraction cannot wrap either.
    if (n > bytes_.size() - pos_) return false;
    pos_ += n;
    return true;
  }
  // Takes widths from 1 to 8. The four bytes FF FF B9 B0 give -18000 once the sign is extended; a
  // full 8-byte field needs no extension, and shifting by 64 bits would be undefined.
  bool Int(size_t width, int64_t* out) {
    if (width > bytes_.size() - pos_) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(bytes_[pos_ + i]);
    pos_ += width;
    // Sign-extend from the field's width.
    if (width < 8 && (v >> (width * 8 - 1)) != 0) v |= ~uint64_t{0} << (width * 8);
    *out = static_cast<int64_t>(v);
    return true;
  }
  bool Byte(unsigned* out) {
    if (pos_ >= bytes_.size()) return false;
    *out = static_cast<unsigned char>(bytes_[pos_++]);
    return true;
  }
  std::string_view Rest() const { return bytes_.substr(pos_); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

struct TzifCounts {
  int64_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

// The header is 44 bytes: 20 for the magic, the version and reserved space, then six 4-byte
// counts, read in file order. The size test up front covers the unchecked Skip.
bool ReadHeader(Cursor* c, unsigned* version, TzifCounts* n) {
  std::string_view rest = c->Rest();
  if (rest.size() < 44 || rest.substr(0, 4) != "TZif") return false;
  *version = static_cast<unsigned char>(rest[4]);
  c->Skip(20);
  for (int64_t* field : {&n->isut, &n->isstd, &n->leap, &n->time, &n->type, &n->chars}) {
    // Counts are read as signed, so one of 2^31 or more comes out negative and is refused.
    if (!c->Int(4, field) || *field < 0) return false;
  }
  // At least one type is required because FromTzif takes the initial offset from the type list.
  return n->type > 0 && (n->isut == 0 || n->isut == n->type) &&
         (n->isstd == 0 || n->isstd == n->type);
}

// Parsing of POSIX TZ strings. Each reader advances *s past what it took.
bool ParseName(std::string_view* s) {
  // The name is checked and dropped, since only offsets matter here. A bare name is letters only,
  // so "EST5EDT" gives up "EST" and stops at the 5; the <...> form also admits digits and signs.
  // Both need three characters.
  size_t len = 0;
  if (!s->empty() && s->front() == '<') {
    size_t close = s->find('>');
    if (close == std::string_view::npos) return false;
    for (size_t i = 1; i < close; ++i) {
      char ch = (*s)[i];
      if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-')) return false;
    }
    if (close - 1 < 3) return false;
    s->remove_prefix(close + 1);
    return true;
  }
  while (len < s->size() && std::isalpha(static_cast<unsigned char>((*s)[len]))) ++len;
  if (len < 3) return false;
  s->remove_prefix(len);
  return true;
}

bool ParseNumber(std::string_view* s, int max, int* out) {
  size_t len = 0;
  int v = 0;
  // Stopping at three digits keeps v at 999 or less, so it cannot overflow. A fourth digit stays
  // in *s and fails whatever check comes next. There is no lower bound, so callers that need at
  // least 1 test for it.
  while (len < s->size() && len < 3 && (*s)[len] >= '0' && (*s)[len] <= '9') {
    v = v * 10 + ((*s)[len] - '0');
    ++len;
  }
  if (len == 0 || v > max) return false;
  s->remove_prefix(len);
  *out = v;
  return true;
}

// [+-]hh[:mm[:ss]] as signed seconds; max_hours bounds hh.
bool ParseClock(std::string_view* s, int max_hours, int64_t* out) {
  // The sign covers the whole clock: "-5:30" is -(5 * 3600 + 30 * 60) = -19800.
  int sign = 1;
  if (!s->empty() && (s->front() == '+' || s->front() == '-')) {
    if (s->front() == '-') sign = -1;
    s->remove_prefix(1);
  }
  int h = 0, m = 0, sec = 0;
  if (!ParseNumber(s, max_hours, &h)) return false;
  if (!s->empty() && s->front() == ':') {
    s->remove_prefix(1);
    if (!ParseNumber(s, 59, &m)) return false;
    if (!s->empty() && s->front() == ':') {
      s->remove_prefix(1);
      if (!ParseNumber(s, 59, &sec)) return false;
    }
  }
  *out = sign * (int64_t{h} * 3600 + m * 60 + sec);
  return true;
}

}  // namespace

Result<ZoneRules::PosixRule> ZoneRules::ParsePosix(std::string_view posix) {
  PosixRule rule;
  std::string_view s = posix;
  int64_t west = 0;
  if (!ParseName(&s) || !ParseClock(&s, 24, &west)) return Malformed("bad standard time");
  // POSIX counts hours west of UTC as positive, while offsets here are seconds east. "EST5"
  // becomes -18000 and "<+0530>-5:30" becomes 19800.
  rule.std_offset = static_cast<int32_t>(-west);
  if (s.empty()) return rule;
  if (!ParseName(&s)) return Malformed("bad daylight time name");
  rule.has_dst = true;
  // Daylight time is one hour ahead unless the string says otherwise, so "EST5EDT" followed by
  // dates gives -14400.
  rule.dst_offset = rule.std_offset + 3600;
  if (!s.empty() && s.front() != ',') {
    if (!ParseClock(&s, 24, &west)) return Malformed("bad daylight time offset");
    rule.dst_offset = static_cast<int32_t>(-west);
  }
  // Without dates the C library falls back on a rules file; leave that case to it.
  if (s.empty()) return Malformed("daylight time without dates");
  // Both dates are required. A date without a "/time" part keeps the default of 7200 seconds,
  // 02:00.
  for (RuleDate* date : {&rule.start, &rule.end}) {
    if (s.empty() || s.front() != ',') return Malformed("bad rule dates");
    s.remove_prefix(1);
    if (!s.empty() && s.front() == 'J') {
      s.remove_prefix(1);
      date->kind = RuleDate::Kind::kJulian1;
      if (!ParseNumber(&s, 365, &date->day) || date->day < 1) return Malformed("bad Jn date");
    } else if (!s.empty() && s.front() == 'M') {
      s.remove_prefix(1);
      date->kind = RuleDate::Kind::kMonthWeekDay;
      if (!ParseNumber(&s, 12, &date->month) || date->month < 1 || s.empty() || s.front() != '.')
        return Malformed("bad Mm.w.d date");
      s.remove_prefix(1);
      if (!ParseNumber(&s, 5, &date->week) || date->week < 1 || s.empty() || s.front() != '.')
        return Malformed("bad Mm.w.d date");
      s.remove_prefix(1);
      if (!ParseNumber(&s, 6, &date->day)) return Malformed("bad Mm.w.d date");
    } else {
      date->kind = RuleDate::Kind::kJulian0;
      if (!ParseNumber(&s, 365, &date->day)) return Malformed("bad n date");
    }
    if (!s.empty() && s.front() == '/') {
      s.remove_prefix(1);
      // Rule times may be negative or run to 167 hours, so a change can fall on a day before or
      // after the named date: "/-1" is 23:00 the evening before.
      if (!ParseClock(&s, 167, &date->secs)) return Malformed("bad rule time");
    }
  }
  if (!s.empty()) return Malformed("extra text after the rule");
  return rule;
}

int64_t ZoneRules::RuleDate::InstantIn(int64_t year, int32_t offset_before) const {
  // The C library counts the days of a year up to 1970 from 1970-01-01 (the year's own months,
  // weekdays and leap day, but 1970's start), so rules put every earlier year's changes in 1970.
  // Its answers are the ones to give, so the same count is made here.
  const int64_t year_start = civil::DaysFromCivil(year, 1, 1);
  int64_t days = year > 1970 ? year_start : 0;
  switch (kind) {
    case Kind::kJulian1:
      // Day 60 is March 1 in every year. It has index 59 in a common year, and the added 1 makes
      // it 60 in a leap year.
      days += day - 1 + (civil::IsLeap(year) && day >= 60 ? 1 : 0);
      break;
    case Kind::kJulian0:
      days += day;
      break;
    case Kind::kMonthWeekDay: {
      const int64_t first = civil::DaysFromCivil(year, static_cast<unsigned>(month), 1);
      // d is the zero-based day of the month of the first matching weekday. For M3.2.0 in 2024,
      // March 1 is a Friday, so d = 0 - 5 + 7 = 2, and the second week makes it 9: March 10.
      int d = day - static_cast<int>(civil::WeekdayFromDays(first));
      if (d < 0) d += 7;
      const int month_days =
          static_cast<int>(civil::DaysInMonth(year, static_cast<unsigned>(month)));
      // Week 5 means the last one, so the step stops at the month's end. M10.5.0 in 2024 goes 5,
      // 12, 19, 26 and stays there, October 27, because 33 is past 31 days.
      for (int i = 1; i < week && d + 7 < month_days; ++i) d += 7;
      days += first - year_start + d;
      break;
    }
  }
  // Local time less the offset gives UTC: 02:00 at -18000 is 7200 + 18000 = 25200, or 07:00 UTC.
  return days * 86400 + secs - offset_before;
}

int32_t ZoneRules::PosixRule::OffsetAt(int64_t t) const {
  if (!has_dst) return std_offset;
  const int64_t year = civil::CivilFromSeconds(t).year;
  // Each change is stated in the local time that holds just before it, hence standard time for the
  // start and daylight time for the end.
  const int64_t dst_starts = start.InstantIn(year, std_offset);
  const int64_t dst_ends = end.InstantIn(year, dst_offset);
  // When the start falls later in the year than the end, as in southern zones, daylight time spans
  // New Year and holds outside the gap between them. The instant of a change already has the new
  // offset.
  const bool dst = dst_starts > dst_ends ? (t < dst_ends || t >= dst_starts)
                                         : (t >= dst_starts && t < dst_ends);
  return dst ? dst_offset : std_offset;
}

Result<ZoneRules> ZoneRules::FromPosix(std::string_view posix) {
  Result<PosixRule> rule = ParsePosix(posix);
  if (!rule.ok()) return rule.error();
  ZoneRules z;
  z.footer_ = *rule;
  z.rule_everywhere_ = true;
  return z;
}

Result<ZoneRules> ZoneRules::FromTzif(std::string_view bytes) {
  Cursor c(bytes);
  unsigned version = 0;
  TzifCounts n;
  if (!ReadHeader(&c, &version, &n)) return Malformed("not a TZif file");
  size_t time_width = 4;
  // Versions are ASCII digits, except that version 1 is a zero byte. The block to skip has 4 + 1
  // bytes per transition, 6 per type and 4 + 4 per leap second. The second ReadHeader replaces the
  // counts with those of the 64-bit block, which the rest of the function uses.
  if (version >= '2') {
    // Skip the 32-bit block; the 64-bit one after it says the same with a wider range.
    if (!c.Skip(n.time * 5 + n.type * 6 + n.chars + n.leap * 8 + n.isstd + n.isut) ||
        !ReadHeader(&c, &version, &n)) {
      return Malformed("truncated TZif file");
    }
    time_width = 8;
  }
  ZoneRules z;
  z.transitions_.resize(static_cast<size_t>(n.time));
  for (int64_t& t : z.transitions_) {
    if (!c.Int(time_width, &t)) return Malformed("truncated transitions");
  }
  std::vector<unsigned> type_of(static_cast<size_t>(n.time));
  for (unsigned& i : type_of) {
    // Checked here so that the index into offsets further down stays in range.
    if (!c.Byte(&i) || i >= n.type) return Malformed("bad transition type");
  }
  std::vector<int32_t> offsets(static_cast<size_t>(n.type));
  std::vector<bool> is_dst(static_cast<size_t>(n.type));
  for (size_t i = 0; i < offsets.size(); ++i) {
    int64_t off = 0;
    unsigned dst = 0, name = 0;
    // The name index is not used, but must be read to keep the cursor on the 6-byte records.
    if (!c.Int(4, &off) || !c.Byte(&dst) || !c.Byte(&name)) return Malformed("truncated types");
    offsets[i] = static_cast<int32_t>(off);
    is_dst[i] = dst != 0;
  }
  if (!c.Skip(n.chars + n.leap * (time_width + 4) + n.isstd + n.isut)) {
    return Malformed("truncated TZif file");
  }
  // OffsetAt runs a binary search over these times, which needs them sorted.
  for (size_t i = 1; i < z.transitions_.size(); ++i) {
    if (z.transitions_[i] <= z.transitions_[i - 1]) return Malformed("unordered transitions");
  }
  z.transition_offsets_.reserve(type_of.size());
  for (unsigned i : type_of) z.transition_offsets_.push_back(offsets[i]);
  // Before the first transition: the first standard-time type, or the first of all.
  size_t initial = 0;
  while (initial < offsets.size() && is_dst[initial]) ++initial;
  if (initial == offsets.size()) initial = 0;
  z.initial_offset_ = offsets[initial];
  if (version >= '2') {
    std::string_view rest = c.Rest();
    if (rest.empty() || rest.front() != '\n') return Malformed("missing footer");
    size_t end = rest.find('\n', 1);
    if (end == std::string_view::npos) return Malformed("unterminated footer");
    std::string_view posix = rest.substr(1, end - 1);
    // With an empty footer no rule is set, and the last transition's offset holds from then on.
    if (!posix.empty()) {
      Result<PosixRule> rule = ParsePosix(posix);
      if (!rule.ok()) return rule.error();
      z.footer_ = *rule;
    }
  }
  return z;
}

Result<ZoneRules> ZoneRules::ForTz(const char* tz) {
  if (tz != nullptr && *tz == '\0') return FromPosix("UTC0");
  std::string name = tz == nullptr ? kDefaultZoneFile : tz;
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  // A lone ":" leaves nothing once the colon is dropped, and means UTC too.
  if (name.empty()) return FromPosix("UTC0");
  std::string path = name;
  if (path.front() != '/') {
    const char* dir = std::getenv("TZDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : kZoneDirectory) + "/" + name;
  }
  // The file is tried before the rule syntax. One that can be read but not parsed is an error and
  // does not fall through to FromPosix.
  if (std::optional<std::string> bytes = ReadSmallFile(path)) return FromTzif(*bytes);
  if (tz == nullptr) return Malformed("cannot read " + path);
  return FromPosix(name);
}

int32_t ZoneRules::OffsetAt(int64_t t) const {
  if (rule_everywhere_) return footer_->OffsetAt(t);
  // With no transitions the initial offset holds throughout, even if a footer was read.
  if (transitions_.empty() || t < transitions_.front()) return initial_offset_;
  if (t >= transitions_.back() && footer_) return footer_->OffsetAt(t);
  // Finds the first transition after t, so the entry before it is in force, including when t
  // equals its time. With transitions at 100 and 200, t = 100 gives index 0. The test above for
  // earlier instants keeps the index from going below zero.
  auto after = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  return transition_offsets_[static_cast<size_t>(after - transitions_.begin()) - 1];
}

}  // namespace quenlow::json
