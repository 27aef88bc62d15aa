#include "platform/ratelimit/limiter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quenlow::ratelimit {

Limiter::Limiter(Options options, Clock clock)
    : options_(options), clock_(std::move(clock)) {}

void Limiter::refill(Bucket& b, std::chrono::steady_clock::time_point now) const {
  if (now <= b.at) return;
  const double minutes = std::chrono::duration<double, std::ratio<60>>(now - b.at).count();
  b.tokens = std::min(options_.burst, b.tokens + minutes * options_.per_minute);
  b.at = now;
}

void Limiter::pruneLocked(std::chrono::steady_clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    refill(it->second, now);
    it = it->second.tokens >= options_.burst ? buckets_.erase(it) : std::next(it);
  }
  if (buckets_.size() < options_.max_addresses) return;
  // Still full of addresses that are failing: drop the ones closest to a full budget, which are
  // the least dangerous to forget.
  std::vector<std::pair<double, std::string>> order;
  order.reserve(buckets_.size());
  for (const auto& [addr, b] : buckets_) order.emplace_back(b.tokens, addr);
  std::sort(order.begin(), order.end(), std::greater<>());
  const size_t drop = buckets_.size() - options_.max_addresses / 2;
  for (size_t i = 0; i < drop; ++i) buckets_.erase(order[i].second);
}

bool Limiter::Begin(const std::string& address, int* retry_after) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    if (buckets_.size() >= options_.max_addresses) pruneLocked(now);
    it = buckets_.emplace(address, Bucket{options_.burst, now}).first;
  }
  Bucket& b = it->second;
  refill(b, now);
  // The slack keeps rounding from withholding a token that is due to the nanosecond.
  if (b.tokens < 1 - 1e-9) {
    if (retry_after != nullptr) {
      *retry_after = std::max(1, int(std::ceil((1 - b.tokens) * 60 / options_.per_minute)));
    }
    return false;
  }
  b.tokens -= 1;
  return true;
}

void Limiter::Succeeded(const std::string& address) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) return;
  refill(it->second, now);
  it->second.tokens = std::min(options_.burst, it->second.tokens + 1);
  if (it->second.tokens >= options_.burst) buckets_.erase(it);
}

}  // namespace quenlow::ratelimit
