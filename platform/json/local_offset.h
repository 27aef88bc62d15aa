// The UTC offset of the process's local zone at an instant, without the C library's lock.
//
// localtime_r takes one process-wide lock on every call, so threads that format many times at
// once (a listing's modification times) queue behind each other. LocalOffset reads the zone the
// TZ variable names once (ZoneRules) and looks instants up in it; each thread keeps the rules it
// last used and checks them against TZ on every call, so a zone changed with setenv and tzset is
// followed. A zone it cannot read exactly, and instants tens of thousands of years away, are
// answered by localtime_r itself, so the offset always equals localtime_r's tm_gmtoff (0 where
// localtime_r fails).
//
// LocalOffsets gives the same answers for many instants in a row (a listing's modification
// times): it reads TZ once, when it is made, instead of on every lookup.
//
// Thread-safety: safe from any thread (like localtime_r, not while another thread changes TZ).
// LocalOffsets is an immutable value; copies may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace quenlow::json {

int32_t LocalOffset(int64_t unix_seconds);

struct LoadedZone;

// The offsets of the local zone as TZ names it when Current is called.
class LocalOffsets {
 public:
  static LocalOffsets Current();
  // LocalOffset(unix_seconds) while TZ stays what it was.
  int32_t At(int64_t unix_seconds) const;

 private:
  explicit LocalOffsets(std::shared_ptr<const LoadedZone> zone) : zone_(std::move(zone)) {}
  std::shared_ptr<const LoadedZone> zone_;
};

// The same answer from localtime_r, for comparison.
int32_t LocalOffsetFromLibc(int64_t unix_seconds);

}  // namespace quenlow::json
