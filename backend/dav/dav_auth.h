// Who a WebDAV request belongs to.
//
// In order: a session token (the "X-Auth" header, or the "auth" cookie the web interface sets);
// then by the configured login method: "proxy" takes the user from its header, "noauth" gives
// its user, "password" checks HTTP Basic credentials against the users store with the password
// login's check, and "hook" hands them to the hook command as the login endpoint does (which
// may let the user in, create him, or refuse him); both under the login endpoint's failure
// budget per client address (429 with "Retry-After" when spent).
//
// Basic credentials cross the network readable: over plain HTTP they are refused (403) unless
// the peer is on the loopback interface (a reverse proxy on the same machine, a local client) or
// the server was started with the flag that allows it. A request without credentials, or with
// wrong ones, is 401 with "WWW-Authenticate: Basic".
//
// A bcrypt check per request would make every PROPFIND cost a hash; credentials that passed are
// remembered (by a keyed digest, never the password) for five minutes, and only while the
// stored hash is the same, so a changed password ends them. With the hook method that means a
// hook that turns a user away takes effect for WebDAV within those five minutes.
//
// Thread-safety: safe from any thread; the remembered credentials guard themselves.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "backend/http/data.h"
#include "platform/ratelimit/limiter.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::dav {

struct AuthOptions {
  // The failure budget of logins, shared with the login endpoint; none when null.
  ratelimit::Limiter* limiter = nullptr;
  // The client address a failure is counted against (the trusted-proxy rules of the server).
  std::function<std::string(const web::Request&)> client_address;
  // Basic credentials are accepted over plain HTTP from any address.
  bool basic_over_http = false;
};

class Authenticator {
 public:
  explicit Authenticator(AuthOptions options);

  // Sets d.user and returns (0, success), or returns the refusal (with its headers set on w).
  http::Reply operator()(web::ResponseWriter& w, web::Request& r, http::data& d);

 private:
  http::Reply basic(web::ResponseWriter& w, web::Request& r, http::data& d,
                    std::string_view credentials);
  bool basicAllowed(const web::Request& r, const http::data& d) const;
  bool remembered(const std::string& key, const std::string& hash) EXCLUDES(mu_);
  void remember(const std::string& key, const std::string& hash) EXCLUDES(mu_);

  AuthOptions options_;
  http::handleFunc token_guard_;
  std::string secret_;  // keys the digests of remembered credentials

  struct Passed {
    std::string hash;
    std::chrono::steady_clock::time_point until;
  };
  sync::Mutex mu_;
  std::unordered_map<std::string, Passed> passed_ GUARDED_BY(mu_);
};

}  // namespace quenlow::dav
