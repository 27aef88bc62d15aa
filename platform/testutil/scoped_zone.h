// The process's local time zone set for one test and given back when the object goes. Test-only;
// the zone is process-wide, so tests using it must not run other threads that read it.
#pragma once

#include <string>

namespace quenlow::testutil {

class ScopedZone {
 public:
  // Sets TZ to tz (a POSIX zone rule needs no zone database), or unsets it for nullptr.
  explicit ScopedZone(const char* tz);
  ~ScopedZone();
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace quenlow::testutil
