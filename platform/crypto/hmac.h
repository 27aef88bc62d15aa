// HMAC (RFC 2104) over OpenSSL with SHA-256, SHA-384 or SHA-512 (and the older digests).
//
// Thread-safety: a pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/crypto/digest.h"
#include "platform/error/error.h"

namespace quenlow::crypto {

// The raw HMAC of data under key (any length, the empty key included).
Result<std::string> Hmac(HashAlgorithm alg, std::string_view key, std::string_view data);

}  // namespace quenlow::crypto
