// The preview service: the preview of an open image file at one of the preview sizes, made at
// most a few at a time (ImageProcessors) and kept in the preview cache under the file's identity
// (device, inode, size, modification time) and the size's name, so that a changed file gets a
// new preview without anyone telling the cache, and an unchanged one is made once: requests
// that ask for a preview while it is being made wait for that one instead of making their own.
//
// Thread-safety: safe for concurrent use; the cache and the processors are shared.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "backend/img/preview.h"
#include "backend/img/preview_cache.h"
#include "backend/img/processors.h"
#include "backend/img/resize.h"
#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::img {

// One preview size: its name (part of the cache key), its box and its quality.
struct PreviewSpec {
  std::string name;
  int box = 256;
  Quality quality = Quality::kMedium;
};

struct Preview {
  // Never null; shared with the cache's memory tier.
  PreviewCache::Bytes bytes;
  // The media type of bytes: image/jpeg or image/png.
  std::string type;
};

class PreviewService {
 public:
  // cache may be null (nothing is kept); processors must outlive the service.
  PreviewService(std::unique_ptr<PreviewCache> cache, ImageProcessors& processors,
                 ResizeLimits limits);

  // The key of the preview of the file st describes at shape: "DEV-INO-SIZE-MTIME-NAME" with a
  // version in front, the numbers in hexadecimal. It is also the ETag's text.
  static std::string Key(const struct stat& st, const PreviewSpec& shape);

  // The preview of the open regular file fd whose report is st (taken on fd): from the cache,
  // or made (waiting for a processor) and stored. The image refusals of resize.h for what is not
  // a usable image.
  Result<Preview> Get(int fd, const struct stat& st, const PreviewSpec& shape) EXCLUDES(mu_);

  PreviewCache* cache() { return cache_.get(); }
  // How many previews were made (not found in the cache) so far.
  uint64_t made() const { return made_.load(); }

 private:
  // One preview being made, and what the requests waiting for it get.
  struct Making {
    sync::Mutex mu;
    std::condition_variable done;
    std::optional<Result<Preview>> result GUARDED_BY(mu);
  };

  Result<Preview> make(int fd, const std::string& key, const PreviewSpec& shape);

  std::unique_ptr<PreviewCache> cache_;
  sync::Mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Making>> making_ GUARDED_BY(mu_);
  std::atomic<uint64_t> made_{0};
  ImageProcessors& processors_;
  const ResizeLimits limits_;
};

}  // namespace quenlow::img
