/*
 * Finds the user a WebDAV request acts for and puts him in d.user, or returns the refusal.
 * operator() tries the session token first, then the proxy and noauth methods, and passes Basic
 * credentials to basic(). That checks the transport, the remembered credentials, the failure
 * budget and last the hook command or the stored hash. Status 0 means the user is let in.
 * Remembered credentials are kept in passed_ under mu_, keyed by digests made with secret_.
 */
#include "backend/dav/dav_auth.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>

#include "backend/auth/hook.h"
#include "backend/auth/methods.h"
#include "backend/auth/proxy.h"
#include "backend/http/auth.h"
#include "backend/users/password.h"
#include "backend/users/reserved.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/random.h"

namespace quenlow::dav {
namespace {

constexpr std::chrono::minutes kRememberFor{5};
constexpr size_t kMaxRemembered = 4096;

http::Reply challenge(web::ResponseWriter& w) {
  w.Header().Set("WWW-Authenticate", "Basic realm=\"Quenlow\", charset=\"UTF-8\"");
  return {401, {}};
}

// The host part of "ip:port" or "[ip]:port".
std::string hostOf(std::string_view addr) {
  // For "[::1]:4000" the bracket closes at index 4, so the 3 characters from index 1 are taken:
  // "::1".
  if (addr.starts_with('[')) {
    const size_t end = addr.find(']');
    return std::string(addr.substr(1, end == std::string_view::npos ? end : end - 1));
  }
  return std::string(addr.substr(0, addr.rfind(':')));
}

bool isLoopback(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

Authenticator::Authenticator(AuthOptions options)
    : options_(std::move(options)),
      token_guard_(http::withUser(
          [](web::ResponseWriter&, web::Request&, http::data&) -> http::Reply { return {}; })) {
  Result<std::string> key = crypto::RandomBytes(32);
  secret_ = key.ok() ? *key : std::string(32, 'k');
}

bool Authenticator::basicAllowed(const web::Request& r, const http::data& d) const {
  if (options_.basic_over_http || !d.settings.server().TLSCert.empty()) return true;
  return isLoopback(hostOf(r.remote_addr));
}

bool Authenticator::remembered(const std::string& key, const std::string& hash) {
  sync::MutexLock lock(mu_);
  auto it = passed_.find(key);
  if (it == passed_.end()) return false;
  // Stale entries are dropped here, when looked up; nothing sweeps the map in the background.
  if (it->second.until < std::chrono::steady_clock::now() || it->second.hash != hash) {
    passed_.erase(it);
    return false;
  }
  return true;
}

void Authenticator::remember(const std::string& key, const std::string& hash) {
  sync::MutexLock lock(mu_);
  // Bounds the map: with 4096 entries held, the next success empties it and leaves one. Clients
  // dropped this way go through one full check again.
  if (passed_.size() >= kMaxRemembered) passed_.clear();
  passed_[key] = {hash, std::chrono::steady_clock::now() + kRememberFor};
}

http::Reply Authenticator::basic(web::ResponseWriter& w, web::Request& r, http::data& d,
                                 std::string_view credentials) {
  if (!basicAllowed(r, d)) {
    return {403, Error::New("Basic credentials over plain HTTP are refused; use HTTPS")};
  }
  Result<std::string> decoded = crypto::Base64Decode(credentials);
  if (!decoded.ok()) return challenge(w);
  // The first colon ends the name, so "ann:a:b" is user "ann" with password "a:b".
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return challenge(w);
  const std::string name = decoded->substr(0, colon);
  const std::string password = decoded->substr(colon + 1);
  if (name.empty() || users::IsReservedUsername(name)) return challenge(w);

  // The zero byte keeps the two parts distinct in the digest; joined directly, "ab" with "c" and
  // "a" with "bc" would share one key.
  Result<std::string> digest =
      crypto::Hmac(crypto::HashAlgorithm::kSha256, secret_, name + '\0' + password);
  const std::string key = digest.ok() ? *digest : std::string();
  Result<std::shared_ptr<const users::User>> user =
      d.store->Users->Shared(d.settings.server().Root, users::ByName(name));
  // Comes before the limiter, so remembered credentials neither draw on the budget nor get 429
  // when it is spent.
  if (user.ok() && !key.empty() && remembered(key, (*user)->Password)) {
    d.user = std::move(*user);
    return {0, {}};
  }

  const std::string client = options_.client_address ? options_.client_address(r) : "";
  ratelimit::Limiter::Attempt attempt;
  if (options_.limiter) {
    attempt = options_.limiter->Begin(client);
    if (!attempt) {
      w.Header().Set("Retry-After", std::to_string(attempt.retry_after()));
      return {429, {}};
    }
  }
  if (d.settings.config().Auth.Method == "hook") {
    // The hook decides, as it does for the login endpoint (and may create the user).
    auth::HookAuth hook;
    hook.Command = d.settings.config().Auth.Command;
    auth::hookCred cred;
    cred.Username = name;
    cred.Password = password;
    Result<users::User> found = hook.Login(std::move(cred), *d.store->Users, d.settings.config());
    // The hook may have created the user after the first lookup, so he is read again by the ID it
    // returned.
    if (found.ok()) {
      user = d.store->Users->Shared(d.settings.server().Root, users::ByID(found->ID));
    }
    if (!found.ok() || !user.ok()) {
      if (attempt) attempt.Failed();
      const Error& err = found.ok() ? user.error() : found.error();
      if (http::errToStatus(err) == 403) return challenge(w);
      return {500, err};
    }
  } else {
    bool ok = false;
    if (user.ok()) {
      ok = users::CheckPwd(password, (*user)->Password);
    } else {
      // An unknown name costs a check as a wrong password does, so timing tells no names.
      (void)users::CheckPwd(password, users::DummyHash());
    }
    if (!ok) {
      if (attempt) attempt.Failed();
      return challenge(w);
    }
  }
  // Must come before the move below, which leaves user empty. An empty key means the digest
  // failed, and then nothing is remembered.
  if (!key.empty()) remember(key, (*user)->Password);
  d.user = std::move(*user);
  return {0, {}};
}

http::Reply Authenticator::operator()(web::ResponseWriter& w, web::Request& r, http::data& d) {
  // The web interface's cookie counts for every method here; it is SameSite=Strict, and the
  // WebDAV methods other than GET cannot be sent across sites without a preflight.
  if (r.header.Get("X-Auth").empty()) {
    if (std::optional<web::Cookie> cookie = r.GetCookie("auth")) {
      // A signed token is three parts joined by two dots. A cookie of another shape is passed
      // over, and the request goes on to the other methods.
      if (std::count(cookie->value.begin(), cookie->value.end(), '.') == 2) {
        r.header.Set("X-Auth", cookie->value);
      }
    }
  }
  // Once a token is given it decides alone: after a bad one, Basic credentials in the same request
  // are not tried.
  if (!r.header.Get("X-Auth").empty()) {
    http::Reply reply = token_guard_(w, r, d);
    if (reply.status == 401) return challenge(w);
    return reply;
  }
  const std::string& method = d.settings.config().Auth.Method;
  if (method == "proxy" || method == "noauth") {
    Result<std::unique_ptr<auth::Auther>> made = auth::NewAuther(method);
    if (!made.ok()) return {500, made.error()};
    // NewAuther gives an empty record, so the configured header name must be filled in before Auth
    // reads it.
    if (auto* proxy = dynamic_cast<auth::ProxyAuth*>(made->get())) {
      proxy->Header = d.settings.config().Auth.Header;
    }
    Result<users::User> found = (*made)->Auth(r, *d.store->Users, d.settings.config());
    if (!found.ok()) return {403, found.error()};
    Result<std::shared_ptr<const users::User>> user =
        d.store->Users->Shared(d.settings.server().Root, users::ByID(found->ID));
    if (!user.ok()) return {500, user.error()};
    d.user = std::move(*user);
    return {0, {}};
  }
  const std::string authorization = r.header.Get("Authorization");
  if (authorization.size() > 6 && strncasecmp(authorization.c_str(), "Basic ", 6) == 0) {
    return basic(w, r, d, std::string_view(authorization).substr(6));
  }
  // No challenge is sent here, since it would prompt the client to send its password readable.
  if (!basicAllowed(r, d)) {
    return {403, Error::New("Basic credentials over plain HTTP are refused; use HTTPS")};
  }
  return challenge(w);
}

}  // namespace quenlow::dav
