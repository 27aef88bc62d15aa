/*
 * Begin admits an attempt against the bucket of its address and returns a handle; ending that
 * handle gives the slot back and, after a failure, spends a token. No timer adds tokens: a bucket
 * is topped up from the time passed when it is next looked at, so refill comes before a decision
 * on its tokens. Buckets are guarded by mu_, which Begin gives up while it waits so that end can
 * change the counts and wake it.
 */
#include "platform/ratelimit/limiter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quenlow::ratelimit {
namespace {

// The slack keeps rounding from withholding a token that is due to the nanosecond.
constexpr double kSlack = 1e-9;

}  // namespace

Limiter::Attempt::Attempt(Attempt&& other) noexcept
    : limiter_(other.limiter_),
      address_(std::move(other.address_)),
      retry_after_(other.retry_after_) {
  // Only one handle may end the attempt; if both kept the limiter, in_flight would drop twice.
  other.limiter_ = nullptr;
}

Limiter::Attempt& Limiter::Attempt::operator=(Attempt&& other) noexcept {
  if (this != &other) {
    end(false);
    limiter_ = other.limiter_;
    address_ = std::move(other.address_);
    retry_after_ = other.retry_after_;
    other.limiter_ = nullptr;
  }
  return *this;
}

Limiter::Attempt::~Attempt() { end(false); }

void Limiter::Attempt::Failed() { end(true); }

void Limiter::Attempt::end(bool failed) {
  // Refused, moved-from and already ended attempts stop here, so the destructor does nothing more
  // after Failed.
  if (limiter_ == nullptr) return;
  limiter_->end(address_, failed);
  limiter_ = nullptr;
}

Limiter::Limiter(Options options, Clock clock)
    : options_(options), clock_(std::move(clock)) {}

void Limiter::refill(Bucket& b, std::chrono::steady_clock::time_point now) const {
  if (now <= b.at) return;
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - b.at).count();
  b.tokens = std::min(options_.burst, b.tokens + minutes * options_.per_minute);
  b.at = now;
}

// With no tokens at 10 a minute this gives 1 * 60 / 10 = 6 seconds, with half a token 3. The
// result is at least 1, even when a token is there but its slot is taken.
int Limiter::retryAfter(const Bucket& b) const {
  const double missing = std::max(0.0, 1 - b.tokens);
  return std::max(1, int(std::ceil(missing * 60 / options_.per_minute)));
}

void Limiter::pruneLocked(std::chrono::steady_clock::time_point now) {
  auto idle = [](const Bucket& b) { return b.in_flight == 0 && b.waiting == 0; };
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    refill(it->second, now);
    const bool forget = idle(it->second) && it->second.tokens >= options_.burst;
    it = forget ? buckets_.erase(it) : std::next(it);
  }
  if (buckets_.size() < options_.max_addresses) return;
  // Still full of addresses that are failing: drop the idle ones closest to a full budget,
  // which are the least dangerous to forget.
  std::vector<std::pair<double, std::string>> order;
  order.reserve(buckets_.size());
  for (const auto& [addr, b] : buckets_) {
    if (idle(b)) order.emplace_back(b.tokens, addr);
  }
  std::sort(order.begin(), order.end(), std::greater<>());
  // Going down to half the limit spares the next new address another full scan: 100 tracked with a
  // limit of 100 gives an excess of 50.
  const size_t excess = buckets_.size() - options_.max_addresses / 2;
  for (size_t i = 0; i < std::min(excess, order.size()); ++i) buckets_.erase(order[i].second);
}

Limiter::Attempt Limiter::Begin(const std::string& address) {
  Attempt refused;
  sync::MutexLock lock(mu_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    const auto now = clock_();
    if (buckets_.size() >= options_.max_addresses) pruneLocked(now);
    it = buckets_.emplace(address, Bucket{options_.burst, now}).first;
  }
  // References into the table stay valid across rehashing, and a bucket with attempts in
  // flight or waiting is never erased.
  Bucket& b = it->second;
  refill(b, clock_());
  // Counts each attempt in flight as a failure to come: with 5 tokens a fifth fits (4 + 1 <= 5), a
  // sixth does not.
  auto slot_free = [&] { return double(b.in_flight) + 1 <= b.tokens + kSlack; };
  if (b.tokens < 1 - kSlack) {
    refused.retry_after_ = retryAfter(b);
    return refused;
  }
  if (!slot_free()) {
    if (b.waiting >= options_.max_waiting) {
      refused.retry_after_ = 1;
      return refused;
    }
    ++b.waiting;
    const auto deadline = std::chrono::steady_clock::now() + options_.max_wait;
    bool admitted = false;
    for (;;) {
      const bool timed_out = slot_freed_.wait_until(lock.native(), deadline) == std::cv_status::timeout;
      refill(b, clock_());
      if (b.tokens < 1 - kSlack) break;
      if (slot_free()) {
        admitted = true;
        break;
      }
      // Tested after slot_free, so a slot freed right at the deadline is still taken.
      if (timed_out) break;
    }
    --b.waiting;
    if (!admitted) {
      refused.retry_after_ = retryAfter(b);
      return refused;
    }
  }
  ++b.in_flight;
  return Attempt(this, address);
}

void Limiter::end(const std::string& address, bool failed) {
  {
    sync::MutexLock lock(mu_);
    auto it = buckets_.find(address);
    if (it == buckets_.end()) return;
    Bucket& b = it->second;
    --b.in_flight;
    // Refilling first applies the cap before the token is spent: a full bucket of 5 drops to 4,
    // while the other order would let the time already passed earn the token back at once.
    refill(b, clock_());
    if (failed) b.tokens -= 1;
    if (b.in_flight == 0 && b.waiting == 0 && b.tokens >= options_.burst) buckets_.erase(it);
  }
  // Waiters of all addresses share this condition, so waking just one could pick a thread whose
  // bucket has not changed.
  slot_freed_.notify_all();
}

}  // namespace quenlow::ratelimit
