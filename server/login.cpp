/*
 * Answers login and sign-up requests. A login first asks the limiter about the client address,
 * then builds the login method from the settings of this run, lets it identify the user and
 * replies with a token. A sign-up reads the credentials itself, fills a user from the defaults and
 * leaves the rest to provisioning, whose failed step decides the status.
 */
#include "server/login.h"

#include <memory>
#include <string_view>

#include "backend/auth/auth.h"
#include "backend/auth/json.h"
#include "backend/auth/login.h"
#include "backend/auth/methods.h"
#include "backend/http/auth.h"
#include "backend/http/body.h"
#include "backend/http/utils.h"
#include "backend/storage/provision/provision.h"
#include "backend/users/reserved.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "server/provision.h"

namespace quenlow::server {

// The returned handler keeps the two bare pointers, so limiter and proxies must outlive it.
http::handleFunc loginHandler(LoginLimiter* limiter, const TrustedProxies* proxies) {
  return [limiter, proxies](web::ResponseWriter& w, web::Request& r, http::data& d) -> http::Reply {
    // Comes before the login method is built, so an address out of attempts costs no password
    // check and starts no hook command.
    LoginLimiter::Attempt attempt = limiter->Begin(ClientAddress(r, *proxies));
    if (!attempt) {
      w.Header().Set("Retry-After", std::to_string(attempt.retry_after()));
      return {429, {}};
    }
    Result<std::unique_ptr<auth::Auther>> method = buildLoginMethod(d.settings.config().Auth);
    if (!method.ok()) return {500, Wrapf("failed to build the login method: %w", method.error())};
    Result<users::User> user = (*method)->Auth(r, *d.store->Users, d.settings.config());
    if (!user.ok()) {
      // Whatever error Auth returns is charged to the address. A method that cannot be built has
      // already returned 500 above, without reaching this call.
      attempt.Failed();
      return {http::errToStatus(user.error()), user.error()};
    }
    return http::printToken(w, r, d, *user);
  };
}

const http::handleFunc signupHandler = [](web::ResponseWriter&, web::Request& r,
                                          http::data& d) -> http::Reply {
  // Tested before the body is read. The switch comes from config(), with this run's flags applied,
  // whereas the user below is made from stored(), so flags given for one run do not end up in a
  // lasting user record.
  if (!d.settings.config().Auth.Signup) return {405, {}};
  Result<std::string> body = auth::readLoginBody(r);
  if (!body.ok()) return {http::bodyStatus(body.error(), 400), body.error()};
  auth::jsonCred cred;
  if (Error err = json::Decode(*body, cred); !err.ok())
    return {400, Wrapf("failed to decode body: %w", err)};
  if (cred.Username.empty() || cred.Password.empty()) return {400, {}};

  users::User user = provision::FromDefaults(d.settings.stored());
  user.Username = cred.Username;
  user.Password = cred.Password;
  provision::Outcome made =
      provision::CreateUser(*d.store->Users, d.settings.stored(), d.settings.server().Root, user);
  // Each step has its own mapping to a status, since the same error can mean different things in
  // different steps. There is no default label, so compilers that check enum switches can point
  // here when a Step is added.
  switch (made.failed) {
    case provision::Step::kNone:
      break;
    case provision::Step::kInput:
      return {400, made.err};
    case provision::Step::kHome:
      return {http::homeRefusalStatus(made.err), made.err};
    case provision::Step::kStore:
      return {http::errToStatus(made.err), made.err};
  }
  return {200, {}};
};

}  // namespace quenlow::server
