// A point in time with the zone it is shown in, and its RFC 3339 text form.
//
// The instant is kept as Unix seconds plus nanoseconds. The zone is the process's local zone
// (the offset in force at that instant), UTC, or a fixed offset; a time read from text keeps the
// offset it was written with. The text form is "2006-01-02T15:04:05.999999999+07:00": the
// fraction's trailing zeros are dropped (no fraction at all when it is zero) and an offset of
// zero is written "Z".
//
// Thread-safety: Time is a plain value. Formatting a local time reads the process's zone rules
// (LocalOffset: the same offsets as localtime_r without its process-wide lock), which is safe
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/json/local_offset.h"

namespace quenlow::json {

class Time {
 public:
  enum class Zone { kUtc, kLocal, kFixed };

  // The Unix epoch in UTC.
  Time() = default;

  // An instant shown in the local zone. nsec is normalised into [0, 1e9).
  static Time Unix(int64_t sec, int64_t nsec = 0);
  static Time FromTimespec(const struct timespec& ts) { return Unix(ts.tv_sec, ts.tv_nsec); }
  static Time FromSystem(std::chrono::system_clock::time_point tp);
  static Time Now() { return FromSystem(std::chrono::system_clock::now()); }

  int64_t sec() const { return sec_; }
  int32_t nsec() const { return nsec_; }
  Zone zone() const { return zone_; }
  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  std::chrono::system_clock::time_point ToSystem() const;

  // The same instant shown in another zone.
  Time Utc() const { return Time(sec_, nsec_, Zone::kUtc, 0); }
  Time Local() const { return Time(sec_, nsec_, Zone::kLocal, 0); }
  // offset_seconds east of UTC; 0 is UTC.
  Time In(int32_t offset_seconds) const;

  // Seconds east of UTC in force for this instant in this time's zone.
  int32_t Offset() const;

  // RFC 3339 with nanoseconds as described above. Fails for years outside 0000..9999, which the
  // form cannot hold.
  Result<std::string> Format() const;
  // Format's text appended to out (nothing appended on failure). The second form takes a local
  // time's offset from local, for callers that write many times in a row.
  Error AppendFormat(std::string& out) const;
  Error AppendFormat(std::string& out, const LocalOffsets& local) const;
  // Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)"; digits beyond nanoseconds are cut.
  static Result<Time> Parse(std::string_view text);

  // Same instant (zones are not compared).
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }

 private:
  // The text of this instant shown at offset.
  Error AppendAt(std::string& out, int32_t offset) const;

  Time(int64_t sec, int32_t nsec, Zone zone, int32_t offset)
      : sec_(sec), nsec_(nsec), zone_(zone), offset_(offset) {}

  int64_t sec_ = 0;
  int32_t nsec_ = 0;
  Zone zone_ = Zone::kUtc;
  int32_t offset_ = 0;  // for kFixed
};

}  // namespace quenlow::json
