/*
 * Carries one operation's outcome from the completing thread to the worker blocked in Wait,
 * through a flag and a result that mu_ guards.
 */
#include "platform/httpserver/posted_operation.h"

#include "platform/httpserver/client_wait.h"

namespace quenlow::httpserver {

void PostedOperation::Begin() {
  sync::MutexLock lock(mu_);
  done_ = false;
}

void PostedOperation::Complete(boost::system::error_code ec, size_t bytes) {
  sync::MutexLock lock(mu_);
  outcome_ = {ec, bytes};
  done_ = true;
  cv_.notify_one();
}

PostedOperation::Outcome PostedOperation::Wait(WorkerPool& pool) {
  sync::MutexLock lock(mu_);
  auto done = [this]() REQUIRES(mu_) { return done_; };
  // The wait tests the flag before sleeping, so a Complete that came before Wait is still seen.
  if (!cv_.wait_for(lock.native(), kParkAfter, done)) {
    // Parked without mu_: parking takes the pool's lock.
    lock.Unlock();
    {
      ParkedThread parked(pool);
      sync::MutexLock relock(mu_);
      cv_.wait(relock.native(), done);
    }
    lock.Lock();
  }
  return outcome_;
}

}  // namespace quenlow::httpserver
