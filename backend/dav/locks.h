// WebDAV write locks (RFC 4918 sections 6 and 7): exclusive and shared, depth 0 or infinity,
// with time-outs.
//
// Locks are kept in memory by the OS path of their root: a restart drops them all, which
// clients see as an expired lock (they lock again). A lock covers its root and, with depth
// infinity, everything below it. Expired locks are dropped as the table is read.
//
// Thread-safety: every member may be called from any thread; one mutex guards the table.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::dav {

struct Lock {
  std::string token;  // "urn:uuid:..."
  std::string root;   // the OS path of the locked resource
  std::string href;   // the URL path of the locked resource, for lockdiscovery
  std::string user;   // the user who took it; only he may use its token
  bool exclusive = true;
  bool infinite = false;  // depth infinity
  std::string owner;      // the client's DAV:owner element, serialised, or ""
  int64_t timeout_seconds = 0;
  std::chrono::steady_clock::time_point expires;
};

// The longest time-out granted; a client asking for more (or "Infinite") gets this.
inline constexpr int64_t kMaxLockSeconds = 3600;

// A conflicting lock is held (answered 423).
const Error& ErrLocked();

class LockTable {
 public:
  // The locks whose scope holds os: on os itself, or of depth infinity above it.
  std::vector<Lock> Covering(const std::string& os);
  // The locks rooted at os or below it.
  std::vector<Lock> Below(const std::string& os);
  // The lock with token, if it exists.
  bool Find(const std::string& token, Lock& out);

  // Takes lock (token, expires filled here) unless one that conflicts covers its root or, for
  // depth infinity, lies below it: ErrLocked then.
  Result<Lock> Take(Lock lock);
  // Sets a new time-out on the lock with token, when it covers os and belongs to user.
  Result<Lock> Refresh(const std::string& token, const std::string& os, const std::string& user,
                       int64_t timeout_seconds);
  // Removes the lock with token when it covers os and belongs to user.
  bool Release(const std::string& token, const std::string& os, const std::string& user);
  // Drops the locks rooted at os or below it (the resources are gone).
  void DropBelow(const std::string& os);

  // Whether a change to os, by user with the tokens submitted, is allowed by the locks: every
  // lock covering os (and, when members is set, every lock directly on os as a collection whose
  // members change; and when below is set, every lock inside os) must have its token submitted
  // by its own user.
  bool Allows(const std::string& os, bool below, const std::string& user,
              const std::set<std::string>& tokens);

  // Whether the table holds no lock, read without the mutex: a listing of a tree without
  // locks asks for every entry.
  bool Empty() const { return held_.load(std::memory_order_acquire) == 0; }

 private:
  void pruneLocked() REQUIRES(mu_);
  static bool covers(const Lock& l, const std::string& os);

  void counted() REQUIRES(mu_) { held_.store(by_token_.size(), std::memory_order_release); }

  sync::Mutex mu_;
  std::map<std::string, Lock> by_token_ GUARDED_BY(mu_);
  std::atomic<size_t> held_{0};
};

}  // namespace quenlow::dav
