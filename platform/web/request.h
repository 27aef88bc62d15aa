// The request model that handlers see.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/io/io.h"
#include "platform/web/cookie.h"
#include "platform/web/header.h"
#include "platform/web/url.h"
#include "platform/web/values.h"

namespace quenlow::web {

// One HTTP request. A plain value: copying it gives a request with its own URL, headers and route
// variables that shares the body stream with the original (what a prefix-stripping wrapper
// needs).
//
// Thread-safety: a request belongs to the thread serving it; the body stream is not safe for
// concurrent reads.
struct Request {
  std::string method = "GET";
  URL url;
  // The "Host" of the request line or header.
  std::string host;
  Header header;
  // The body; null when the request has none.
  std::shared_ptr<io::Reader> body;
  // The body's length in bytes; -1 when unknown.
  int64_t content_length = 0;
  // The peer's address as "ip:port" ("[ip]:port" for IPv6).
  std::string remote_addr;
  // Route variables filled by a router (for example "id").
  std::map<std::string, std::string> vars;

  // The parsed URL query; malformed pairs are dropped.
  Values Query() const { return url.Query(); }
  // The cookies of every "Cookie" header, in order.
  std::vector<Cookie> Cookies() const { return ParseCookies(header.Values("Cookie")); }
  // The first cookie named name.
  std::optional<Cookie> GetCookie(std::string_view name) const;
  // The route variable name, or "" when the router did not set it.
  std::string Var(std::string_view name) const;
};

// A request for tests and in-process callers: target is parsed with ParseRequestTarget; the
// peer address is "192.0.2.1:1234" and the host "example.com". The body, when given, is
// readable once.
Result<Request> NewRequest(std::string method, std::string_view target,
                           std::shared_ptr<io::Reader> body = nullptr);

}  // namespace quenlow::web
