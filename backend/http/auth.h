// Session tokens and the guards that check them.
//
// A session token is a JSON Web Token (JWS compact form) signed under Key of the Auth section of
// the stored settings. Its claims are the user record (password emptied) under "user" beside the
// registered claims; tokens issued here carry "user", "iss" ("Quenlow"), "exp" and "iat" in that
// order and are signed with HS256. Verification accepts HS256, HS384 and HS512 under the key and
// nothing else ("none" included), and checks "exp", "iat" and "nbf" against the current time
// with no leeway.
//
// Thread-safety: each guard remembers the tokens it has verified (see token_cache.h) and is safe
// to call from any thread; the other functions keep no state.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/data.h"
#include "backend/users/user.h"
#include "platform/error/error.h"
#include "platform/jwt/claims.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::http {

// The claims of a session token: the user record and, embedded beside it, the registered claims
// (each left out of the JSON form when empty). Only the registered claims take part in
// validation.
struct authToken : jwt::RegisteredClaims {
  users::User User;

  // The time checks of the registered claims, none required: the error of the first that fails.
  Error Valid(std::chrono::system_clock::time_point now) const;
  bool VerifyAudience(std::string_view audience, bool required) const;
  bool VerifyExpiresAt(std::chrono::system_clock::time_point now, bool required) const;
  bool VerifyIssuedAt(std::chrono::system_clock::time_point now, bool required) const;
  bool VerifyIssuer(std::string_view issuer, bool required) const;
  bool VerifyNotBefore(std::chrono::system_clock::time_point now, bool required) const;
};

// The claims as JSON: "user" (the record's JSON form as it is; callers empty the password), then
// "iss", "sub", "aud", "exp", "nbf", "iat", "jti", each only when set.
Result<std::string> encodeClaims(const authToken& token);

// Verifies token's signature under key and reads its claims; then checks the times against now.
// Any malformed token, whatever its shape, is an error.
Result<authToken> parseToken(std::string_view token, std::string_view key,
                             std::chrono::system_clock::time_point now);

// "no token present in request", returned by ExtractToken.
const Error& ErrNoTokenInRequest();

// Where the guards look for a token. names is kept for callers that describe the sources; the
// sources themselves are fixed (see ExtractToken).
struct extractor {
  std::vector<std::string> names;

  // The first candidate holding exactly two "." characters: the first "X-Auth" header value,
  // then the query value "auth", then (for "GET" only) the cookie "auth". A candidate with
  // another count is skipped. ErrNoTokenInRequest when none qualifies.
  Result<std::string> ExtractToken(const web::Request& r) const;
};

// The user guard: a request without a valid token is (401, success). With one, "X-Renew-Token"
// "true" is added when the token expires within the hour (or never) or was issued before the
// last Update of its user; then the user is read afresh from the users store (base scope: Root
// of the frame's server section) into data's user, and fn runs. A user that cannot be read is
// (500, the store's error). A token of the public user is (401, success).
handleFunc withUser(handleFunc fn);

// withUser, then (403, success) for a user without the Admin permission.
handleFunc withAdmin(handleFunc fn);

// Issues a token for user (a copy with the password emptied) signed with HS256 under the
// request's key, valid for TokenExpirationTime of this run's configuration (two hours, after a
// line on standard output, when that text is empty or bad), and writes it as the whole
// "text/plain" body. (500, err) when signing or writing fails, else (0, success). The public
// user (backend/users/reserved.h) gets no token: (403, err).
Reply printToken(web::ResponseWriter& w, web::Request& r, data& d, const users::User& user);

// withUser around printToken for the acting user: a fresh token with the current user record.
extern const handleFunc renewHandler;

}  // namespace quenlow::http
