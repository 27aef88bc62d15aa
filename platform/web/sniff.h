// Content type detection from the first bytes of a resource.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::web {

// How many leading bytes DetectContentType looks at.
inline constexpr size_t kSniffLength = 512;

// The media type of data by the WHATWG MIME Sniffing rules for a resource of unknown type
// (scriptable contexts allowed: HTML is recognised), looking at the first kSniffLength bytes.
// Text types carry their charset ("text/html; charset=utf-8", "text/plain; charset=utf-16le");
// data matching nothing and holding binary bytes is "application/octet-stream". Always returns
// a valid media type. Thread-safe.
std::string DetectContentType(std::string_view data);

}  // namespace quenlow::web
