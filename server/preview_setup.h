// The preview service of a `quenlow serve` run: its cache directory (--cache-dir, by default the
// database's path with ".previews" appended, never inside the served root) bounded by
// --cache-size, and the limits every image is held to.
//
// Thread-safety: called once at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backend/img/preview_service.h"
#include "backend/img/processors.h"
#include "platform/error/error.h"
#include "server/serve_flags.h"

namespace quenlow::server {

inline constexpr int64_t kDefaultCacheBytes = int64_t(512) << 20;

// "1048576", "64K", "512M", "2G" (powers of 1024) as bytes; an error for anything else.
Result<int64_t> parseByteSize(const std::string& text);

// The default cache directory for database.
std::string previewCacheDir(const std::string& database);

// Starts libvips (the processors' share of the cores for each image) and opens the cache; fails
// for a bad --cache-size, a cache directory inside root (previews would show up as the users'
// files) or one that cannot be made. processors must outlive the service.
Result<std::shared_ptr<img::PreviewService>> makePreviewService(const ServeFlags& flags,
                                                                const std::string& database,
                                                                const std::string& root,
                                                                img::ImageProcessors& processors);

}  // namespace quenlow::server
