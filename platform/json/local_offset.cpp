#include "platform/json/local_offset.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "platform/json/zone_rules.h"
#include "platform/sync/mutex.h"

namespace quenlow::json {

// The rules read for one value of TZ; no rules means the C library answers.
struct LoadedZone {
  bool tz_set = false;
  std::string tz;
  std::unique_ptr<const ZoneRules> rules;

  bool IsFor(const char* value) const {
    return value == nullptr ? !tz_set : tz_set && tz == value;
  }
};

namespace {

// Beyond about 34,000 years from 1970 (far past any year a time's text form can hold) the C
// library's own arithmetic is left to answer, overflows and failures included.
constexpr int64_t kMaxTableInstant = int64_t{1} << 40;

std::shared_ptr<const LoadedZone> Load(const char* tz) {
  auto zone = std::make_shared<LoadedZone>();
  zone->tz_set = tz != nullptr;
  if (tz != nullptr) zone->tz = tz;
  Result<ZoneRules> rules = ZoneRules::ForTz(tz);
  if (rules.ok()) zone->rules = std::make_unique<const ZoneRules>(std::move(*rules));
  return zone;
}

// The process's last loaded zone.
struct SharedZone {
  sync::Mutex mu;
  std::shared_ptr<const LoadedZone> zone GUARDED_BY(mu);
};

// The zone for the current TZ: the thread's own copy while TZ stays the same, else the
// process's last loaded one, else a fresh read. The process-wide copy is what spares each new
// thread a read of the zone file.
const std::shared_ptr<const LoadedZone>& CurrentZone() {
  static SharedZone shared;
  thread_local std::shared_ptr<const LoadedZone> mine;
  const char* tz = std::getenv("TZ");
  if (mine != nullptr && mine->IsFor(tz)) return mine;
  sync::MutexLock lock(shared.mu);
  if (shared.zone == nullptr || !shared.zone->IsFor(tz)) shared.zone = Load(tz);
  mine = shared.zone;
  return mine;
}

int32_t OffsetIn(const LoadedZone& zone, int64_t unix_seconds) {
  if (unix_seconds > -kMaxTableInstant && unix_seconds < kMaxTableInstant &&
      zone.rules != nullptr) {
    return zone.rules->OffsetAt(unix_seconds);
  }
  return LocalOffsetFromLibc(unix_seconds);
}

}  // namespace

int32_t LocalOffsetFromLibc(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

int32_t LocalOffset(int64_t unix_seconds) { return OffsetIn(*CurrentZone(), unix_seconds); }

LocalOffsets LocalOffsets::Current() { return LocalOffsets(CurrentZone()); }

int32_t LocalOffsets::At(int64_t unix_seconds) const { return OffsetIn(*zone_, unix_seconds); }

}  // namespace quenlow::json
