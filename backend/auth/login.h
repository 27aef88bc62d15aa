// What the login methods share: their refusal and the reading of a login request's body.
//
// Thread-safety: pure functions; readLoginBody reads the request's body stream, which belongs to
// the calling thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error/error.h"
#include "platform/web/request.h"

namespace quenlow::auth {

// The longest login body read. A login body holds a name, a password and perhaps a reCAPTCHA
// token; anything much longer is not a login, and reading it whole would let one request take
// the server's memory.
inline constexpr size_t kMaxLoginBody = 1 << 20;

// The error of a login whose body could not be read: Refusal, except for a body over
// kMaxLoginBody, which keeps web::ErrBodyTooLarge so that it is answered 413 like every other
// JSON body over its limit.
Error unreadableBody(const Error& err);

// A refused login: the OS permission-denied error (EACCES, "permission denied"), which the
// request frame answers with 403. It is deliberately not errors::ErrPermissionDenied.
Error Refusal();

// The whole body of a login request. Fails when the request has no body, when reading it fails
// and, with web::ErrBodyTooLarge and without reading the rest, when it is longer than
// kMaxLoginBody; the error never quotes the body, which holds a password.
Result<std::string> readLoginBody(const web::Request& request);

}  // namespace quenlow::auth
