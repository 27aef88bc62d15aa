/*
 * Admit checks both limits and counts under one lock, so two newcomers cannot both take the last
 * place; Release must get the same address to undo it.
 */
#include "platform/httpserver/connection_limits.h"

namespace quenlow::httpserver {

ConnectionLimits::Verdict ConnectionLimits::Admit(const std::string& address, bool over_total) {
  sync::MutexLock lock(mu_);
  if (!address.empty() && max_per_address_ > 0) {
    auto it = per_address_.find(address);
    if (it != per_address_.end() && it->second >= max_per_address_) return Verdict::kOverAddress;
  }
  // With over_total the count may pass the limit, say 101 of 100, until the closing connection is
  // released.
  if (!over_total && max_total_ > 0 && total_ >= max_total_) return Verdict::kOverTotal;
  ++total_;
  if (!address.empty()) ++per_address_[address];
  return Verdict::kAdmit;
}

void ConnectionLimits::Release(const std::string& address) {
  sync::MutexLock lock(mu_);
  --total_;
  if (address.empty()) return;
  auto it = per_address_.find(address);
  // Erasing at zero keeps the map to addresses with open connections.
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

size_t ConnectionLimits::open() const {
  sync::MutexLock lock(mu_);
  return total_;
}

}  // namespace quenlow::httpserver
