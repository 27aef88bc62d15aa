// Lower-case hexadecimal text of byte strings (digests, checksums).
//
// Thread-safety: a pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::crypto {

// Two lower-case hexadecimal digits per byte, most significant nibble first.
std::string HexEncode(std::string_view bytes);

}  // namespace quenlow::crypto
