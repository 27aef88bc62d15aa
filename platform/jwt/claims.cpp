/*
 * Turns the JSON claims of a token into a typed struct and checks that struct against a clock or
 * an expected name. ParseRegisteredClaims runs one small reader per claim, and a reader leaves its
 * field empty when the claim is absent or null. The Verify functions treat an empty field as
 * absent, so their required flag settles that case. Validate covers times only; a caller that
 * cares about issuer or audience must call those checks itself.
 */
#include "platform/jwt/claims.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <limits>

#include "platform/crypto/constant_time.h"
#include "platform/jwt/errors.h"
#include "platform/jwt/json_object.h"

namespace quenlow::jwt {
namespace {

using internal::Malformed;

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  // Floors instead of cutting toward zero, so half a second before the epoch is second -1 and not
  // 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

Error ReadText(const boost::json::object& claims, const char* key, std::string& out) {
  const boost::json::value* v = claims.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Malformed(fmt::format("claim \"{}\" is not a string", key));
  out = std::string(v->get_string());
  return {};
}

Error ReadAudience(const boost::json::object& claims, std::vector<std::string>& out) {
  const boost::json::value* v = claims.if_contains("aud");
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) {
    out.emplace_back(v->get_string());
    return {};
  }
  if (!v->is_array()) return Malformed("claim \"aud\" is neither a string nor a list");
  // An empty list adds nothing, so VerifyAudience sees it as an absent claim.
  for (const boost::json::value& item : v->get_array()) {
    if (!item.is_string()) return Malformed("claim \"aud\" holds a value that is not a string");
    out.emplace_back(item.get_string());
  }
  return {};
}

Error ReadTime(const boost::json::object& claims, const char* key, std::optional<int64_t>& out) {
  const boost::json::value* v = claims.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_int64()) {
    out = v->get_int64();
    return {};
  }
  // Boost.JSON uses the unsigned kind for integers too large for int64_t. Such a value fails this
  // test, is not a double either, and ends in the error at the bottom.
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v->get_uint64());
    return {};
  }
  if (v->is_double()) {
    const double d = std::floor(v->get_double());
    // 2^63 is exactly representable; anything at or beyond it (or not finite) does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // The range is tested before the cast, as casting a double that does not fit is undefined.
    // -2^63 itself fits and is let in. Flooring turns 1.9 into 1 and -1.5 into -2.
    if (std::isfinite(d) && d >= -kLimit && d < kLimit) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return Malformed(fmt::format("claim \"{}\" is not a number of seconds", key));
}

}  // namespace

Result<boost::json::object> ParseClaims(std::string_view claims_json) {
  return internal::ParseObject(claims_json, "claims");
}

Result<RegisteredClaims> ParseRegisteredClaims(const boost::json::object& obj) {
  RegisteredClaims c;
  // The braced list runs all seven readers, in order, before the loop looks at the first result.
  // If several claims are bad, the earliest in the list is the one reported.
  for (Error err : {ReadText(obj, "iss", c.issuer), ReadText(obj, "sub", c.subject),
                    ReadAudience(obj, c.audience), ReadTime(obj, "exp", c.expires_at),
                    ReadTime(obj, "nbf", c.not_before), ReadTime(obj, "iat", c.issued_at),
                    ReadText(obj, "jti", c.id)}) {
    if (!err.ok()) return err;
  }
  return c;
}

Result<RegisteredClaims> ParseRegisteredClaims(std::string_view claims_json) {
  Result<boost::json::object> obj = ParseClaims(claims_json);
  if (!obj) return obj.error();
  return ParseRegisteredClaims(*obj);
}

bool VerifyExpiresAt(const RegisteredClaims& c, std::chrono::system_clock::time_point now,
                     bool required) {
  if (!c.expires_at) return !required;
  // With exp at 1000, an instant of 999.9 counts as 999 and passes, while 1000.0 fails.
  return UnixSeconds(now) < *c.expires_at;
}

bool VerifyIssuedAt(const RegisteredClaims& c, std::chrono::system_clock::time_point now,
                    bool required) {
  if (!c.issued_at) return !required;
  return *c.issued_at <= UnixSeconds(now);
}

bool VerifyNotBefore(const RegisteredClaims& c, std::chrono::system_clock::time_point now,
                     bool required) {
  if (!c.not_before) return !required;
  return *c.not_before <= UnixSeconds(now);
}

bool VerifyIssuer(const RegisteredClaims& c, std::string_view issuer, bool required) {
  if (c.issuer.empty()) return !required;
  return crypto::ConstantTimeEqual(c.issuer, issuer);
}

bool VerifyAudience(const RegisteredClaims& c, std::string_view audience, bool required) {
  if (c.audience.empty()) return !required;
  bool found = false;
  // Using |= keeps comparing after a match, so the number of comparisons does not show which entry
  // matched.
  for (const std::string& a : c.audience) found |= crypto::ConstantTimeEqual(a, audience);
  return found;
}

Error Validate(const RegisteredClaims& c, std::chrono::system_clock::time_point now) {
  // The order picks the error: a token that is expired and also has a future "iat" is reported as
  // expired.
  if (!VerifyExpiresAt(c, now, false)) return ErrTokenExpired();
  if (!VerifyIssuedAt(c, now, false)) return ErrTokenUsedBeforeIssued();
  if (!VerifyNotBefore(c, now, false)) return ErrTokenNotValidYet();
  return {};
}

}  // namespace quenlow::jwt
