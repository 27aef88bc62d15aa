/*
 * Turns the bytes moved and the time already waited into the deadline of the next wait.
 */
#include "platform/httpserver/transfer_budget.h"

#include <algorithm>

namespace quenlow::httpserver {

Deadline TransferBudget::WaitDeadline(Deadline now) const {
  Clock::duration wait = limits_.per_wait;
  if (limits_.min_rate > 0) {
    // Microseconds earned by the bytes moved, saturating far beyond any real transfer.
    uint64_t earned_us =
        moved_ > UINT64_MAX / 1'000'000 ? UINT64_MAX / 2 : moved_ * 1'000'000 / limits_.min_rate;
    // The cap keeps the value within 64 bits once converted to nanoseconds.
    earned_us = std::min<uint64_t>(earned_us, uint64_t{1} << 50);
    Clock::duration allowed = std::chrono::duration_cast<Clock::duration>(
        limits_.grace + std::chrono::microseconds(earned_us));
    // With 5 s of grace, a min_rate of 1000, 3000 bytes moved and 6 s waited, 8 s are allowed and
    // 2 s are left.
    Clock::duration left = allowed > waited_ ? allowed - waited_ : Clock::duration::zero();
    wait = std::min(wait, left);
  }
  return now + wait;
}

}  // namespace quenlow::httpserver
