// Turning one image file into a preview with libvips: decoded with shrink-on-load (a JPEG is
// decoded at the smallest scale that still fills the box, never at full size), turned upright by
// its EXIF orientation, shrunk to fit a square box (never enlarged), stripped of every metadata
// block (EXIF with GPS, XMP, IPTC, comments) and encoded as JPEG, or as PNG when the result has
// an alpha channel.
//
// Images are outside input: the file's kind is told by its first bytes (image_kind.h), its size
// and its dimensions (read from the header, before any pixel is decoded) are checked against
// limits, and decoding stops once its time is up. A damaged file is an error, never a crash.
//
// Thread-safety: any number of calls may run at once; StartVips must have succeeded first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "backend/img/preview.h"
#include "platform/error/error.h"

namespace quenlow::img {

// "image too large": the file, or its width times height, is beyond the limits.
extern const Error ErrImageTooLarge;
// "image took too long to process": the time limit was reached.
extern const Error ErrImageTimeout;
// "damaged image": the decoder or encoder failed; wrapped with libvips' message.
extern const Error ErrDamagedImage;

// Whether err is a refusal of the image itself (unsupported, too large, too slow, damaged)
// rather than a failure of the server.
bool IsImageRefusal(const Error& err);

struct ResizeLimits {
  // Width times height, from the header.
  int64_t max_pixels = 100'000'000;
  int64_t max_file_bytes = int64_t(256) << 20;
  std::chrono::milliseconds max_time{30'000};
};

struct ResizeRequest {
  // The side of the square box the preview fits in, in pixels.
  int box = 256;
  Quality quality = Quality::kMedium;
};

struct EncodedPreview {
  std::string bytes;
  Format format = Format::kJpeg;
  int width = 0;
  int height = 0;
};

// The JPEG quality factor for a quality: high 90, medium 80, low 70.
int JpegQuality(Quality quality);

// The preview of the image read from fd (an open regular file, read from its start with pread;
// the descriptor stays the caller's).
Result<EncodedPreview> ResizeImage(int fd, const ResizeRequest& request, const ResizeLimits& limits);

}  // namespace quenlow::img
