// The UTC offsets of one time zone, read once and then looked up without any lock.
//
// Rules come from a TZif file (RFC 8536, versions 1 to 4: the transitions, and the POSIX TZ
// string of its footer for instants after the last one) or from a POSIX TZ string alone
// ("<+0530>-5:30", "EST5EDT,M3.2.0,M11.1.0"). An instant is answered the way the C library's
// localtime_r answers it: before the first transition the first standard-time type holds, from
// the last one on the footer's rule (for the year of the instant in UTC), and leap-second
// records do not change the offset.
//
// Thread-safety: a ZoneRules is immutable once made; OffsetAt may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::json {

class ZoneRules {
 public:
  // Rules for a value of the TZ variable as the C library reads it: no value is
  // /etc/localtime, an empty one UTC, a leading ':' is dropped, a relative name is looked up
  // under $TZDIR or /usr/share/zoneinfo, and a value that names no readable file is read as a
  // POSIX TZ string. Fails for anything it cannot read exactly (a DST rule left implicit, a
  // malformed file), so the caller can ask the C library instead.
  static Result<ZoneRules> ForTz(const char* tz);
  static Result<ZoneRules> FromTzif(std::string_view bytes);
  static Result<ZoneRules> FromPosix(std::string_view posix);

  // Seconds east of UTC in force at the Unix instant t.
  int32_t OffsetAt(int64_t t) const;

 private:
  // One date of a POSIX rule: Jn (day 1..365, February 29 never counted), n (day 0..365) or
  // Mm.w.d (weekday d of week w, 5 meaning the last, of month m), at secs local time.
  struct RuleDate {
    enum class Kind { kJulian1, kJulian0, kMonthWeekDay } kind = Kind::kJulian0;
    int month = 0, week = 0, day = 0;
    int64_t secs = 7200;
    // The instant it happens in a year, given the offset in force just before it.
    int64_t InstantIn(int64_t year, int32_t offset_before) const;
  };
  struct PosixRule {
    int32_t std_offset = 0;
    bool has_dst = false;
    int32_t dst_offset = 0;
    RuleDate start, end;  // daylight time starts and ends
    int32_t OffsetAt(int64_t t) const;
  };

  ZoneRules() = default;
  static Result<PosixRule> ParsePosix(std::string_view posix);

  std::vector<int64_t> transitions_;
  std::vector<int32_t> transition_offsets_;  // the offset from transitions_[i] on
  int32_t initial_offset_ = 0;               // before the first transition
  std::optional<PosixRule> footer_;          // from the last transition on, when present
  bool rule_everywhere_ = false;             // a POSIX TZ string alone: footer_ for every instant
};

}  // namespace quenlow::json
