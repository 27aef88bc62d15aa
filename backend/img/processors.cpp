/*
 * Counts running decodes under a mutex: Acquire blocks while count_ of them run, and a Permit's
 * destructor calls release, which wakes one waiter.
 */
#include "backend/img/processors.h"

#include <algorithm>

namespace quenlow::img {

ImageProcessors::ImageProcessors(int count) : count_(std::max(1, count)) {}

ImageProcessors::Permit ImageProcessors::Acquire() {
  sync::MutexLock lock(mu_);
  freed_.wait(lock.native(), [&]() REQUIRES(mu_) { return running_ < count_; });
  ++running_;
  return Permit(*this);
}

void ImageProcessors::release() {
  {
    sync::MutexLock lock(mu_);
    --running_;
  }
  freed_.notify_one();
}

}  // namespace quenlow::img
