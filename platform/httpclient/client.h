// A small HTTP client over libcurl for calls to outside services (reCAPTCHA verification).
//
// A request either completes with the reply's status and body, or fails with an error value:
// the URL refused before anything is sent, the connection or the exchange failing (libcurl's
// message, with the OS errno in the error's chain when there is one), the time-out passing
// (ErrTimeout in the chain) or the body growing past its bound (ErrResponseTooLarge). A reply of
// any status is a completed request, not an error. Redirects are not followed: a 3xx reply is
// returned as it came. Only http and https URLs are accepted.
//
// The request carries only the headers it needs: "Host", "Content-Type" and "Content-Length".
//
// Thread-safety: every function may be called from any number of threads at once; libcurl's
// process-wide initialisation happens once, on first use.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/httpclient/form.h"

namespace quenlow::httpclient {

// In the chain of a request that ran out of time.
extern const Error ErrTimeout;
// In the chain of a request whose reply body was longer than allowed.
extern const Error ErrResponseTooLarge;

struct Response {
  int status = 0;
  std::string body;
};

// The bound on a reply body when the caller gives none.
inline constexpr size_t kDefaultMaxBody = 1 << 20;

// POSTs body with the given "Content-Type" to url and waits at most timeout for the whole
// exchange (zero: no limit; a negative time-out is an error). The reply body may hold at most
// max_body bytes.
Result<Response> Post(std::string_view url, std::string_view content_type, std::string_view body,
                      std::chrono::milliseconds timeout, size_t max_body = kDefaultMaxBody);

// POSTs fields as an application/x-www-form-urlencoded form (see form.h); otherwise as Post.
Result<Response> PostForm(std::string_view url, const Form& fields,
                          std::chrono::milliseconds timeout, size_t max_body = kDefaultMaxBody);

}  // namespace quenlow::httpclient
