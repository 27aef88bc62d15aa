// How many connections a server keeps open, in all and from one address.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::httpserver {

// Counts open connections against a limit for all of them and one for each address.
//
// Thread-safety: every member function may be called from any thread.
class ConnectionLimits {
 public:
  enum class Verdict { kAdmit, kOverTotal, kOverAddress };

  // 0 for either means no limit.
  ConnectionLimits(size_t max_total, size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}

  // Counts a new connection from address (empty: an address without a limit of its own) unless
  // that passes a limit; over_total lets it pass the total one (it takes the place of a
  // connection that is being closed). Only kAdmit counts it.
  Verdict Admit(const std::string& address, bool over_total = false) EXCLUDES(mu_);
  // Uncounts a connection that Admit counted.
  void Release(const std::string& address) EXCLUDES(mu_);
  // The connections counted now.
  size_t open() const EXCLUDES(mu_);

 private:
  const size_t max_total_;
  const size_t max_per_address_;
  mutable sync::Mutex mu_;
  size_t total_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, size_t> per_address_ GUARDED_BY(mu_);
};

}  // namespace quenlow::httpserver
