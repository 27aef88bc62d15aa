#include "backend/img/processors.h"

#include <algorithm>

namespace quenlow::img {

ImageProcessors::ImageProcessors(int count) : count_(std::max(1, count)) {}

ImageProcessors::Permit ImageProcessors::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return running_ < count_; });
  ++running_;
  return Permit(*this);
}

void ImageProcessors::release() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  freed_.notify_one();
}

}  // namespace quenlow::img
