/*
 * Looks up cookies and route variables, and builds requests without a network connection.
 */
#include "platform/web/request.h"

namespace quenlow::web {

std::optional<Cookie> Request::GetCookie(std::string_view name) const {
  // Cookies() parses the headers into a new vector that lives until the loop ends, so the match
  // can be moved out.
  for (Cookie& cookie : Cookies()) {
    if (cookie.name == name) return std::move(cookie);
  }
  return std::nullopt;
}

std::string Request::Var(std::string_view name) const {
  auto it = vars.find(std::string(name));
  return it == vars.end() ? std::string() : it->second;
}

Result<Request> NewRequest(std::string method, std::string_view target,
                           std::shared_ptr<io::Reader> body) {
  Result<URL> url = ParseRequestTarget(target);
  if (!url.ok()) return url.error();
  Request r;
  r.method = std::move(method);
  r.url = std::move(*url);
  r.host = "example.com";
  r.remote_addr = "192.0.2.1:1234";
  // Has to come before the move below, which leaves body null.
  r.content_length = body ? -1 : 0;
  r.body = std::move(body);
  return r;
}

}  // namespace quenlow::web
