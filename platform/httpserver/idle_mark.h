// Whether a connection is idle, for the server shedding idle connections.
#pragma once

#include <atomic>

#include "platform/httpserver/transfer_budget.h"

namespace quenlow::httpserver {

// Since when a connection has waited for a request with nothing buffered (steady clock ticks),
// or that it is not idle. The thread the connection waits on (its I/O thread, or the worker
// waiting for its next request) begins and ends the idle time; any thread may read it and claim
// the connection for shedding. The claim settles the race with a request arriving at that
// moment: whoever ends the idle time after a claim must not serve what arrived.
//
// Thread-safety: every member from any thread.
class IdleMark {
 public:
  using Ticks = Clock::rep;

  // Idle from now on, ranked as idle since `from` (when the connection opened or last finished
  // a request: the one idle longest goes first, whichever thread it waits on).
  void Begin(Ticks from) { since_.store(from); }
  // Not idle any more; false when the connection was claimed meanwhile (it is being shed).
  bool End() { return since_.exchange(0) != kClaimed; }
  // Since when the connection is idle; 0 when it is not (or was claimed).
  Ticks Since() const {
    Ticks since = since_.load();
    return since == kClaimed ? 0 : since;
  }
  // Claims an idle connection for shedding; false when it is not idle or already claimed.
  bool Claim() {
    Ticks since = since_.load();
    if (since == 0 || since == kClaimed) return false;
    return since_.compare_exchange_strong(since, kClaimed);
  }

 private:
  static constexpr Ticks kClaimed = -1;
  std::atomic<Ticks> since_{0};
};

}  // namespace quenlow::httpserver
