// Standard base64 (RFC 4648 section 4: "+/" alphabet, "=" padding) for byte-string members.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::json {

std::string EncodeBase64(const uint8_t* data, size_t size);
// Line breaks (CR, LF) are skipped; anything else outside the alphabet, a missing or misplaced
// "=" fails with the offset of the offending byte.
Result<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace quenlow::json
