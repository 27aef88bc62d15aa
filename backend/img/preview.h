// The image preview vocabulary: the formats a preview can be encoded in, the quality it is made
// at and how it is fitted into its box, each with its name ("jpeg", "high", "fit", ...).
//
// Every enumeration has two lookup tables, value to name and name to value, built on first use
// and read only afterwards. Names are matched exactly (lower case).
//
// Thread-safety: the tables and functions are read only and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error/error.h"

namespace quenlow::img {

// "unsupported image format": a format name outside Format's table. A process-wide constant
// compared by identity; not for use from other static initialisers.
extern const Error ErrUnsupportedFormat;

enum class Format : int { kJpeg = 0, kPng = 1, kGif = 2, kTiff = 3, kBmp = 4 };
enum class Quality : int { kHigh = 0, kMedium = 1, kLow = 2 };
enum class ResizeMode : int { kFit = 0, kFill = 1 };

// Value to name: jpeg, png, gif, tiff, bmp.
const std::unordered_map<Format, std::string>& FormatNames();
// Name to value, the reverse of FormatNames.
const std::unordered_map<std::string, Format>& FormatValues();
// Value to name: high, medium, low.
const std::unordered_map<Quality, std::string>& QualityNames();
const std::unordered_map<std::string, Quality>& QualityValues();
// Value to name: fit, fill.
const std::unordered_map<ResizeMode, std::string>& ResizeModeNames();
const std::unordered_map<std::string, ResizeMode>& ResizeModeValues();

// The value's name; a value outside the table is written as its type and number ("Format(9)").
std::string String(Format f);
std::string String(Quality q);
std::string String(ResizeMode m);

// The value of a name. ErrUnsupportedFormat for an unknown format name; an error naming the
// text for an unknown quality or resize mode.
Result<Format> ParseFormat(std::string_view name);
Result<Quality> ParseQuality(std::string_view name);
Result<ResizeMode> ParseResizeMode(std::string_view name);

}  // namespace quenlow::img
