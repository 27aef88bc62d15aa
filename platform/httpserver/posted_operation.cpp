#include "platform/httpserver/posted_operation.h"

#include "platform/httpserver/client_wait.h"

namespace quenlow::httpserver {

void PostedOperation::Begin() {
  std::lock_guard<std::mutex> lock(mu_);
  done_ = false;
}

void PostedOperation::Complete(boost::system::error_code ec, size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  outcome_ = {ec, bytes};
  done_ = true;
  cv_.notify_one();
}

PostedOperation::Outcome PostedOperation::Wait(WorkerPool& pool) {
  std::unique_lock<std::mutex> lock(mu_);
  auto done = [this] { return done_; };
  if (!cv_.wait_for(lock, kParkAfter, done)) {
    lock.unlock();
    {
      ParkedThread parked(pool);
      std::unique_lock<std::mutex> relock(mu_);
      cv_.wait(relock, done);
    }
    lock.lock();
  }
  return outcome_;
}

}  // namespace quenlow::httpserver
