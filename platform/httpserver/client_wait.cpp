/*
 * Waits in two stages, unparked for at most kParkAfter and then parked until the deadline, and
 * charges the whole time to the budget.
 */
#include "platform/httpserver/client_wait.h"

#include <algorithm>

namespace quenlow::httpserver {

bool ClientWait::Wait(int fd, short events) {
  Deadline start = Clock::now();
  Deadline deadline = std::min(budget_.WaitDeadline(start), cap_);
  bool ready = WaitForEvents(fd, events, std::min(deadline, start + kParkAfter));
  // With 3 ms left, the first wait already reaches the deadline and nothing is parked.
  if (!ready && Clock::now() < deadline) {
    ParkedThread parked(pool_);
    if (parked.ok()) ready = WaitForEvents(fd, events, deadline);
  }
  budget_.Waited(Clock::now() - start);
  return ready;
}

}  // namespace quenlow::httpserver
