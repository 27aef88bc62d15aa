// libvips, set up once for the process before the first image: initialised, its operation cache
// off (it would keep decoded images and open files alive between requests) and every loader
// blocked but the few that previews use (JPEG, PNG, GIF, TIFF, WebP, HEIF and ImageMagick for
// BMP), so that no request can reach the many other decoders libvips links to.
//
// The library's state is process-wide by nature; this is its one initialisation.
//
// Thread-safety: safe from any thread; the first call initialises, later calls return its result.
#pragma once

#include "platform/error/error.h"

namespace quenlow::img {

// Sets libvips up; threads_per_image is how many worker threads one image may use (at least 1).
// Only the first call's value counts. An error when libvips cannot start.
Error StartVips(int threads_per_image);

}  // namespace quenlow::img
