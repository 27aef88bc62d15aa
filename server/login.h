// The login and sign-up endpoints.
//
//   handle(loginHandler(&limiter, &proxies), "", &store, &server)   // POST /api/login
//   handle(signupHandler, "", &store, &server)            // POST /api/signup
//
// Thread-safety: the handlers keep no state besides the limiter, which guards itself; each login
// reads a fresh login-method record (the hook method fills its record during a call).
#pragma once

#include <string>

#include "backend/http/data.h"
#include "platform/web/request.h"
#include "server/client_address.h"
#include "server/login_limiter.h"

namespace quenlow::server {

// Builds the login method of this run (the Auth section of RequestSettings::config: the stored
// one with this run's flags over it), lets it decide whose request this is and answers with a
// session token (printToken). A refusal is 403 (errToStatus of the method's error) and spends
// one of the client address's failures (ClientAddress with proxies); an address out of
// attempts is 429 with "Retry-After", before the method runs.
http::handleFunc loginHandler(LoginLimiter* limiter, const TrustedProxies* proxies);

// With Signup set for this run (RequestSettings::config): makes a user from the JSON body
// {"username", "password"} with the user defaults (never an administrator unless the defaults say
// so) and a home directory as MakeUserDir gives it; 200 once stored, 400 for an empty name or
// password or a body that does not decode or the reserved name of the public user, 409 for a taken
// name or a home directory that would reach another user's files. Without Signup: 405.
extern const http::handleFunc signupHandler;

}  // namespace quenlow::server
