/*
 * Lifts the soft descriptor limit as far as the hard one allows and reports the result.
 */
#include "platform/httpserver/fd_limit.h"

#include <sys/resource.h>

#include <cstdint>

namespace quenlow::httpserver {

size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // A refused raise leaves limit as read, so the old value is reported.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SIZE_MAX) return SIZE_MAX;
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace quenlow::httpserver
