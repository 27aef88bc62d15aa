/*
 * Decides who is acting on a request and issues the tokens that prove it. withUser wraps a
 * handler: it takes a token from the request, has it verified through the guard's cache, loads the
 * user by the token's ID from the store into d.user, and then runs the handler. withAdmin adds a
 * permission check behind that, so it relies on d.user being set. In the other direction
 * printToken turns a user record into claims, encodes and signs them under the stored key, and
 * writes the token as the body; renewHandler joins both halves.
 */
#include "backend/http/auth.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <memory>
#include <utility>

#include "backend/http/token_cache.h"
#include "backend/users/reserved.h"
#include "platform/duration/duration.h"
#include "platform/json/json.h"
#include "platform/jwt/jws.h"

namespace quenlow::http {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kIssuer = "Quenlow";
// With the default lifetime of 7200 seconds, a token is flagged for renewal during the second half
// of its life.
constexpr int64_t kRenewWithinSeconds = 3600;
constexpr std::chrono::hours kDefaultLifetime{2};

// Floor rounds down before 1970 too: half a second before the epoch is -1, not 0, which agrees
// with secondsAfter.
int64_t unixSeconds(Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// now + lifetime in whole seconds, without the overflow of adding nanosecond counts near the
// ends of their range.
int64_t secondsAfter(Clock::time_point now, std::chrono::nanoseconds lifetime) {
  // A present-day clock is near 1.7e18 ns and a lifetime may reach 9.2e18, so their sum can pass
  // the int64_t limit of about 9.22e18; 128 bits hold it.
  const __int128 ns =
      static_cast<__int128>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()) +
      lifetime.count();
  __int128 s = ns / 1000000000;
  // Integer division truncates toward zero, so a negative remainder needs a step down: -1500000000
  // ns divides to -1 and becomes -2.
  if (ns % 1000000000 < 0) --s;
  return static_cast<int64_t>(s);
}

// Borrows the key's bytes without copying, so the view must not outlive key.
std::string_view keyText(const json::Bytes& key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

bool hasTwoDots(std::string_view s) { return std::count(s.begin(), s.end(), '.') == 2; }

// The token lifetime of this run's login section; two hours when the text is empty or bad.
std::chrono::nanoseconds tokenLifetime(const settings::Auth& auth) {
  Result<std::chrono::nanoseconds> parsed = duration::Parse(auth.TokenExpirationTime);
  if (parsed.ok()) return *parsed;
  const std::string line = fmt::format("Error parsing duration: {}\n", parsed.error().message());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return kDefaultLifetime;
}

}  // namespace

Error authToken::Valid(Clock::time_point now) const { return jwt::Validate(*this, now); }

bool authToken::VerifyAudience(std::string_view audience, bool required) const {
  return jwt::VerifyAudience(*this, audience, required);
}

bool authToken::VerifyExpiresAt(Clock::time_point now, bool required) const {
  return jwt::VerifyExpiresAt(*this, now, required);
}

bool authToken::VerifyIssuedAt(Clock::time_point now, bool required) const {
  return jwt::VerifyIssuedAt(*this, now, required);
}

bool authToken::VerifyIssuer(std::string_view issuer, bool required) const {
  return jwt::VerifyIssuer(*this, issuer, required);
}

bool authToken::VerifyNotBefore(Clock::time_point now, bool required) const {
  return jwt::VerifyNotBefore(*this, now, required);
}

Result<std::string> encodeClaims(const authToken& token) {
  json::Writer w;
  w.BeginObject();
  w.Key("user");
  if (Error err = json::EncodeTo(w, token.User); !err.ok()) return err;
  if (!token.issuer.empty()) {
    w.Key("iss");
    w.String(token.issuer);
  }
  if (!token.subject.empty()) {
    w.Key("sub");
    w.String(token.subject);
  }
  if (!token.audience.empty()) {
    w.Key("aud");
    w.BeginArray();
    for (const std::string& a : token.audience) w.String(a);
    w.EndArray();
  }
  // Only an empty optional leaves a claim out; a time of 0 counts as set and is written.
  const std::pair<const char*, const std::optional<int64_t>*> times[] = {
      {"exp", &token.expires_at}, {"nbf", &token.not_before}, {"iat", &token.issued_at}};
  for (const auto& [key, value] : times) {
    if (!value->has_value()) continue;
    w.Key(key);
    w.Int(**value);
  }
  if (!token.id.empty()) {
    w.Key("jti");
    w.String(token.id);
  }
  w.EndObject();
  return w.Take();
}

// The signature is checked before the claims are parsed, and the times come last, so an expired
// token with malformed claims reports the malformed claims.
Result<authToken> parseToken(std::string_view token, std::string_view key, Clock::time_point now) {
  Result<jwt::VerifiedToken> verified = jwt::Verify(token, key);
  if (!verified.ok()) return verified.error();
  // One parse serves the registered claims and the user.
  Result<boost::json::object> claims = jwt::ParseClaims(verified->claims_json);
  if (!claims.ok()) return claims.error();
  Result<jwt::RegisteredClaims> registered = jwt::ParseRegisteredClaims(*claims);
  if (!registered.ok()) return registered.error();
  authToken parsed;
  static_cast<jwt::RegisteredClaims&>(parsed) = std::move(*registered);
  // An absent "user" claim is no error and leaves User as constructed; one that is present must
  // decode.
  if (const boost::json::value* user = claims->if_contains("user")) {
    if (Error err = json::DecodeValue(*user, parsed.User); !err.ok()) {
      return Wrapf("token is malformed: claim \"user\": %w", err);
    }
  }
  if (Error err = parsed.Valid(now); !err.ok()) return err;
  return parsed;
}

const Error& ErrNoTokenInRequest() {
  static const Error err = Error::New("no token present in request");
  return err;
}

Result<std::string> extractor::ExtractToken(const web::Request& r) const {
  std::string token = r.header.Get("X-Auth");
  if (!token.empty() && hasTwoDots(token)) return token;
  token = r.Query().Get("auth");
  if (!token.empty() && hasTwoDots(token)) return token;
  // The comparison is exact, so "get" does not qualify. A POST that carries just the cookie ends
  // as a request without a token.
  if (r.method == "GET") {
    if (std::optional<web::Cookie> cookie = r.GetCookie("auth")) {
      if (hasTwoDots(cookie->value)) return std::move(cookie->value);
    }
  }
  return ErrNoTokenInRequest();
}

handleFunc withUser(handleFunc fn) {
  // Copies of the returned handler share this cache through the pointer, while each call of
  // withUser makes a new one.
  auto tokens = std::make_shared<TokenCache>();
  return [fn = std::move(fn), tokens](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    Result<std::string> raw = extractor{}.ExtractToken(r);
    if (!raw.ok()) return {401, {}};
    const Clock::time_point now = Clock::now();
    Result<std::shared_ptr<const authToken>> parsed =
        tokens->Parse(*raw, keyText(d.settings.stored().Auth.Key), now);
    if (!parsed.ok()) return {401, {}};
    const authToken& token = **parsed;

    const uint64_t id = token.User.ID;
    // At exactly 3600 seconds left the token is flagged, at 3601 it is not. The same now serves
    // the verification above.
    bool renew = !token.expires_at || *token.expires_at <= unixSeconds(now) + kRenewWithinSeconds;
    // The comparison is strict: issued at 100 and updated at 101 asks for renewal, updated at 100
    // does not.
    if (token.issued_at && *token.issued_at < d.store->Users->LastUpdate(id)) renew = true;
    if (renew) w.Header().Set("X-Renew-Token", "true");

    // Just the ID is taken from the token; name and permissions come from the store, so a changed
    // permission counts even for tokens issued earlier.
    Result<std::shared_ptr<const users::User>> user =
        d.store->Users->Shared(d.settings.server().Root, id);
    if (!user.ok()) return {500, user.error()};
    // The share visitors' account never signs in, whoever once knew a password of it.
    if (users::IsReservedUsername((*user)->Username)) return {401, {}};
    d.user = std::move(*user);
    return fn(w, r, d);
  };
}

handleFunc withAdmin(handleFunc fn) {
  return withUser([fn = std::move(fn)](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    if (!d.user->Perm.Admin) return {403, {}};
    return fn(w, r, d);
  });
}

Reply printToken(web::ResponseWriter& w, web::Request& /*r*/, data& d, const users::User& user) {
  if (users::IsReservedUsername(user.Username)) {
    return {403, Error::New("the public user cannot sign in")};
  }
  const std::chrono::nanoseconds lifetime = tokenLifetime(d.settings.config().Auth);
  const Clock::time_point now = Clock::now();

  authToken claims;
  // A full copy, so that clearing the password leaves the caller's record, which may be the shared
  // *d.user, untouched.
  claims.User = user;
  claims.User.Password.clear();
  claims.issuer = std::string(kIssuer);
  claims.expires_at = secondsAfter(now, lifetime);
  claims.issued_at = unixSeconds(now);

  Result<std::string> text = encodeClaims(claims);
  if (!text.ok()) return {500, text.error()};
  Result<std::string> signed_token = jwt::Sign(*text, keyText(d.settings.stored().Auth.Key));
  if (!signed_token.ok()) return {500, signed_token.error()};

  w.Header().Set("Content-Type", "text/plain");
  if (Error err = w.Write(*signed_token); !err.ok()) return {500, err};
  return {0, {}};
}

// Initialized dynamically at program start, so static initializers in other source files must not
// rely on it being ready.
const handleFunc renewHandler =
    withUser([](web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
      return printToken(w, r, d, *d.user);
    });

}  // namespace quenlow::http
