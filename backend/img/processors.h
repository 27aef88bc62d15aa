// How many images are decoded at once, process-wide: each decode holds a permit for its time.
// The server makes one ImageProcessors from its settings and hands it to the preview service,
// so every request of every route shares the same bound.
//
// Thread-safety: Acquire may be called from any number of threads at once.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::img {

class ImageProcessors {
 public:
  // Allows count decodes at once (at least one).
  explicit ImageProcessors(int count);
  ImageProcessors(const ImageProcessors&) = delete;
  ImageProcessors& operator=(const ImageProcessors&) = delete;

  // One decode's right to run; given back when destroyed.
  class Permit {
   public:
    explicit Permit(ImageProcessors& owner) : owner_(&owner) {}
    Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_ != nullptr) owner_->release();
    }

   private:
    ImageProcessors* owner_;
  };

  // Waits until fewer than count decodes run, then takes a permit.
  Permit Acquire() EXCLUDES(mu_);

  int count() const { return count_; }

 private:
  void release() EXCLUDES(mu_);

  const int count_;
  sync::Mutex mu_;
  std::condition_variable freed_;
  int running_ GUARDED_BY(mu_) = 0;
};

}  // namespace quenlow::img
