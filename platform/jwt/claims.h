// The registered claims of a JSON Web Token (RFC 7519 section 4.1) and their checks.
//
// Times are NumericDate values, whole seconds since the Unix epoch. The checks have no leeway:
// a token expires at its "exp" second, and "iat" and "nbf" may not lie in the future. Comparing
// whole-second claims with the second in which now falls gives the same verdicts as comparing
// with the exact instant.
//
// Thread-safety: plain values and pure functions; safe from any thread.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace quenlow::jwt {

struct RegisteredClaims {
  std::string issuer;                 // "iss"
  std::string subject;                // "sub"
  std::vector<std::string> audience;  // "aud": one text or a list of texts
  std::optional<int64_t> expires_at;  // "exp"
  std::optional<int64_t> not_before;  // "nbf"
  std::optional<int64_t> issued_at;   // "iat"
  std::string id;                     // "jti"
};

// Reads the registered claims out of a claims object, ignoring every other member. Absent and
// null members stay empty. A claims text that is not a JSON object, a text claim that is not a
// string, an audience that is neither a string nor a list of strings, and a time that is not a
// number within the 64-bit range give an error that Is ErrTokenMalformed. A time with a
// fraction is taken down to its whole second.
Result<RegisteredClaims> ParseRegisteredClaims(std::string_view claims_json);
// The two halves of the above, for a caller that also reads other claims from the same object:
// the claims text as an object (the same errors for a text that is not one), and the registered
// claims read out of it.
Result<boost::json::object> ParseClaims(std::string_view claims_json);
Result<RegisteredClaims> ParseRegisteredClaims(const boost::json::object& claims);

// Each check passes when its claim is absent and not required.
// now is before "exp".
bool VerifyExpiresAt(const RegisteredClaims& c, std::chrono::system_clock::time_point now,
                     bool required);
// "iat" is not after now.
bool VerifyIssuedAt(const RegisteredClaims& c, std::chrono::system_clock::time_point now,
                    bool required);
// "nbf" is not after now.
bool VerifyNotBefore(const RegisteredClaims& c, std::chrono::system_clock::time_point now,
                     bool required);
// "iss" equals issuer.
bool VerifyIssuer(const RegisteredClaims& c, std::string_view issuer, bool required);
// One of the audience values equals audience.
bool VerifyAudience(const RegisteredClaims& c, std::string_view audience, bool required);

// The time checks with none of the claims required: ErrTokenExpired, ErrTokenUsedBeforeIssued or
// ErrTokenNotValidYet for the first that fails, success otherwise.
Error Validate(const RegisteredClaims& c, std::chrono::system_clock::time_point now);

}  // namespace quenlow::jwt
