// The preview service: the preview of an open image file at one of the preview sizes, made at
// most a few at a time (ImageProcessors) and kept in the preview cache under the file's identity
// (device, inode, size, modification time) and the size's name, so that a changed file gets a
// new preview without anyone telling the cache, and an unchanged one is made once.
//
// Thread-safety: safe for concurrent use; the cache and the processors are shared.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "backend/img/preview.h"
#include "backend/img/preview_cache.h"
#include "backend/img/processors.h"
#include "backend/img/resize.h"
#include "platform/error/error.h"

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

  // The key of the preview of the file st describes at spec: "DEV-INO-SIZE-MTIME-NAME" with a
  // version in front, the numbers in hexadecimal. It is also the ETag's text.
  static std::string Key(const struct stat& st, const PreviewSpec& spec);

  // The preview of the open regular file fd whose report is st (taken on fd): from the cache,
  // or made (waiting for a processor) and stored. The image refusals of resize.h for what is not
  // a usable image.
  Result<Preview> Get(int fd, const struct stat& st, const PreviewSpec& spec);

  PreviewCache* cache() { return cache_.get(); }

 private:
  std::unique_ptr<PreviewCache> cache_;
  ImageProcessors& processors_;
  const ResizeLimits limits_;
};

}  // namespace quenlow::img
