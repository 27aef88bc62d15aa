// Which kind of image a file holds, told by its first bytes alone (never by its name), so that
// only the decoders chosen here ever see a user's file.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "platform/error/error.h"

namespace quenlow::img {

enum class ImageKind { kJpeg, kPng, kGif, kTiff, kBmp, kWebp, kHeif };

// The number of leading bytes SniffImageKind needs to decide.
inline constexpr size_t kSniffBytes = 32;

// The kind of image whose file begins with head (up to kSniffBytes of it);
// ErrUnsupportedFormat for anything else, a short or empty file included.
Result<ImageKind> SniffImageKind(std::string_view head);

}  // namespace quenlow::img
