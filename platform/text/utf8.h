// Strict UTF-8 (RFC 3629) decoding for the layers that must tell valid text from stray bytes
// without a library's idea of case or properties. Stateless functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlow::text {

// The length in bytes of the valid UTF-8 sequence that starts at s[i] (i < s.size()), storing
// its code point in *code when code is not null; 0 when the bytes there are no valid sequence.
// Overlong forms, surrogates, code points above U+10FFFF and sequences cut short are not valid.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* code = nullptr);

// s with every byte that does not start a valid sequence replaced by U+FFFD, one each.
std::string ValidUtf8(std::string_view s);

}  // namespace quenlow::text
