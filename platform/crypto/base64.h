// Base64 (RFC 4648) in the standard and the URL-safe alphabet, padded with "=" or raw.
//
// Decoding is strict about the alphabet, the padding and the length: any other byte (line
// breaks and blanks included) is an error value naming its offset, never a crash. The unused
// low bits of the last character are ignored, as most decoders do.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::crypto {

enum class Base64Encoding {
  kStd,     // A-Z a-z 0-9 + /, padded with "=" to a multiple of four characters
  kRawStd,  // the standard alphabet without padding
  kUrl,     // A-Z a-z 0-9 - _, padded
  kRawUrl,  // the URL-safe alphabet without padding (JSON Web Tokens, share hashes)
};

std::string Base64Encode(std::string_view data, Base64Encoding enc = Base64Encoding::kStd);

// Fails with "illegal base64 data at input byte N" for text not in the encoding's form.
Result<std::string> Base64Decode(std::string_view text, Base64Encoding enc = Base64Encoding::kStd);

}  // namespace quenlow::crypto
