/*
 * Serves previews from the cache or makes them, letting concurrent requests for one key share a
 * single making. Get tries the cache, then joins or starts a job in making_; the starter runs
 * make, publishes the result to the waiters and removes the job.
 */
#include "backend/img/preview_service.h"

#include <fmt/format.h>

#include "platform/log/log.h"

namespace quenlow::img {
namespace {

// Bumped when previews of the same file would come out differently.
constexpr int kKeyVersion = 1;

// The cache stores no type, so it is read back from the bytes; whatever is not PNG is reported as
// JPEG.
std::string typeOf(std::string_view bytes) {
  return bytes.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
}

}  // namespace

PreviewService::PreviewService(std::unique_ptr<PreviewCache> cache, ImageProcessors& processors,
                               ResizeLimits limits)
    : cache_(std::move(cache)), processors_(processors), limits_(limits) {}

std::string PreviewService::Key(const struct stat& st, const PreviewSpec& shape) {
  // The file's identity, size and time are in the key, so an edited file gets a new one. A time of
  // 1 s and 5 ns becomes 1000000005, written 3b9aca05.
  const uint64_t mtime_ns =
      uint64_t(st.st_mtim.tv_sec) * 1'000'000'000u + uint64_t(st.st_mtim.tv_nsec);
  return fmt::format("v{}-{:x}-{:x}-{:x}-{:x}-{}", kKeyVersion, uint64_t(st.st_dev),
                     uint64_t(st.st_ino), uint64_t(st.st_size), mtime_ns, shape.name);
}

Result<Preview> PreviewService::Get(int fd, const struct stat& st, const PreviewSpec& shape) {
  const std::string key = Key(st, shape);
  if (cache_) {
    if (PreviewCache::Bytes hit = cache_->Find(key)) return Preview{hit, typeOf(*hit)};
  }
  std::shared_ptr<Making> job;
  bool first = false;
  {
    sync::MutexLock lock(mu_);
    // A new key yields a null slot, which marks this caller as the maker.
    std::shared_ptr<Making>& slot = making_[key];
    if (!slot) {
      slot = std::make_shared<Making>();
      first = true;
    }
    job = slot;
  }
  if (!first) {
    sync::MutexLock lock(job->mu);
    // The predicate also covers a result set before the wait began. Waiters receive failures too.
    job->done.wait(lock.native(), [&]() REQUIRES(job->mu) { return job->result.has_value(); });
    return *job->result;
  }
  Result<Preview> result = make(fd, key, shape);
  {
    sync::MutexLock lock(job->mu);
    job->result = result;
  }
  job->done.notify_all();
  sync::MutexLock lock(mu_);
  // Erased only after make has tried the cache, so later callers can find the preview there.
  // Waiters hold their own reference to the job.
  making_.erase(key);
  return result;
}

Result<Preview> PreviewService::make(int fd, const std::string& key, const PreviewSpec& shape) {
  Result<EncodedPreview> made = [&] {
    // The permit is held for the resizing only, not for the cache write.
    ImageProcessors::Permit permit = processors_.Acquire();
    return ResizeImage(fd, ResizeRequest{shape.box, shape.quality}, limits_);
  }();
  made_.fetch_add(1);
  if (!made.ok()) return made.error();
  if (cache_) {
    // A failed write is only logged, as the preview itself is good. Put must come before the bytes
    // are moved below.
    if (Error err = cache_->Put(key, made->bytes); !err.ok()) log::Printf("preview cache: %v", err);
  }
  auto bytes = std::make_shared<const std::string>(std::move(made->bytes));
  return Preview{bytes, typeOf(*bytes)};
}

}  // namespace quenlow::img
