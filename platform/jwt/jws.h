// JSON Web Tokens in the JWS compact form (RFC 7515, RFC 7519) signed with HMAC.
//
// A token is base64url(header) "." base64url(claims) "." base64url(signature), base64url without
// "=" padding. Signing always writes the header {"alg":"<alg>","typ":"JWT"}. Verification
// accepts HS256, HS384 and HS512 and refuses every other "alg", "none" included, and headers
// with "crit" extensions (none is understood). The claims travel as JSON text that the caller
// encodes and decodes; this codec neither builds nor reads them (see claims.h for the
// registered ones).
//
// Any malformed input, whatever its shape or size, is an error value (see errors.h).
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::jwt {

enum class Algorithm { kHS256, kHS384, kHS512 };

// "HS256", "HS384", "HS512".
std::string_view AlgorithmName(Algorithm alg);

// Tokens beyond this size are refused unread.
inline constexpr size_t kMaxTokenSize = size_t{1} << 20;

// The compact token for claims_json (used as given) signed under key. An empty key is refused
// with ErrInvalidKey: anyone could forge tokens signed with it.
Result<std::string> Sign(std::string_view claims_json, std::string_view key,
                         Algorithm alg = Algorithm::kHS256);

struct VerifiedToken {
  Algorithm algorithm;
  std::string header_json;  // the decoded header
  std::string claims_json;  // the decoded claims, not parsed
};

// Checks token's form, header and signature under key (compared in constant time). The claims
// are returned only once the signature has verified. Errors are ErrTokenMalformed,
// ErrTokenUnverifiable, ErrSignatureInvalid or ErrInvalidKey (for an empty key), usually with
// a more precise message.
Result<VerifiedToken> Verify(std::string_view token, std::string_view key);

}  // namespace quenlow::jwt
