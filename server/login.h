// The login and sign-up endpoints.
//
//   handle(loginHandler(&limiter), "", &store, &server)   // POST /api/login
//   handle(signupHandler, "", &store, &server)            // POST /api/signup
//
// Thread-safety: the handlers keep no state besides the limiter, which guards itself; each login
// reads a fresh login-method record (the hook method fills its record during a call).
#pragma once

#include <string>

#include "backend/http/data.h"
#include "platform/web/request.h"
#include "server/login_limiter.h"

namespace quenlow::server {

// The address a login attempt is counted against. The peer address, unless the peer is a
// loopback or private address (a reverse proxy in front of us): then the last entry of
// "X-Forwarded-For" (the one that proxy added; the entries before it are the client's own word),
// else "X-Real-Ip", else the peer.
std::string loginAddress(const web::Request& r);

// Reads the login method named by the request's settings (Auth.Method) from the login-method
// store, lets it decide whose request this is and answers with a session token (printToken).
// A refusal is 403 (errToStatus of the method's error); an address out of attempts is 429 with
// "Retry-After", before the method runs. A stored method that cannot be read is 500.
http::handleFunc loginHandler(LoginLimiter* limiter);

// With Signup set in the request's settings: makes a user from the JSON body {"username",
// "password"} with the user defaults (never an administrator unless the defaults say so) and a
// home directory as MakeUserDir gives it; 200 once stored, 400 for an empty name or password or
// a body that does not decode or the reserved name of the public user, 409 for a taken name or a
// home directory that would reach another user's files. Without Signup: 405.
extern const http::handleFunc signupHandler;

}  // namespace quenlow::server
