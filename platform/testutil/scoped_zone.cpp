/*
 * Swaps the TZ variable and puts the old value back on destruction, calling tzset after each
 * change so the C library takes it up.
 */
#include "platform/testutil/scoped_zone.h"

#include <cstdlib>
#include <ctime>

namespace quenlow::testutil {
namespace {

void setZone(const char* tz) {
  if (tz == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", tz, 1);
  }
  tzset();
}

}  // namespace

ScopedZone::ScopedZone(const char* tz) {
  const char* old = std::getenv("TZ");
  // Unset and empty are different settings, so had_ keeps them apart.
  had_ = old != nullptr;
  if (had_) old_ = old;
  setZone(tz);
}

ScopedZone::~ScopedZone() { setZone(had_ ? old_.c_str() : nullptr); }

}  // namespace quenlow::testutil
