// How long a connection may wait on a slow client.
#pragma once

#include <chrono>
#include <cstdint>

namespace quenlow::httpserver {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The waiting allowed in one direction of one exchange (receiving the request body, or sending
// the reply): a grace period, and beyond it one second for every min_rate bytes that moved, so
// that a client has to keep up a least rate over the whole transfer and cannot hold the
// connection for ever one byte at a time. No single wait lasts longer than per_wait. Only time
// spent waiting on the client counts: a handler that works between its reads or writes spends
// none of the budget.
//
// Thread-safety: one thread at a time (the one serving the exchange).
class TransferBudget {
 public:
  struct Limits {
    std::chrono::milliseconds per_wait;
    std::chrono::milliseconds grace;
    // Bytes per second; 0 turns the least rate off (then only per_wait bounds a wait).
    uint64_t min_rate;
  };

  explicit TransferBudget(Limits limits) : limits_(limits) {}

  // Begins a new exchange: nothing waited, nothing moved.
  void Reset() {
    waited_ = Clock::duration::zero();
    moved_ = 0;
  }
  // The deadline of a wait that begins at now; now itself when the budget is spent.
  Deadline WaitDeadline(Deadline now) const;
  void Waited(Clock::duration d) { waited_ += d; }
  void Moved(uint64_t bytes) { moved_ += bytes; }

 private:
  Limits limits_;
  Clock::duration waited_ = Clock::duration::zero();
  uint64_t moved_ = 0;
};

}  // namespace quenlow::httpserver
