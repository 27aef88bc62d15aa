#include "server/login.h"

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <string_view>

#include "backend/auth/auth.h"
#include "backend/auth/json.h"
#include "backend/auth/login.h"
#include "backend/auth/methods.h"
#include "backend/errors/errors.h"
#include "backend/http/auth.h"
#include "backend/settings/config.h"
#include "backend/users/reserved.h"
#include "platform/json/json.h"
#include "platform/log/log.h"

namespace quenlow::server {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string peerHost(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t end = addr.find(']');
    if (end != std::string_view::npos) return std::string(addr.substr(1, end - 1));
  }
  size_t colon = addr.rfind(':');
  if (colon != std::string_view::npos && addr.find(':') == colon) {
    return std::string(addr.substr(0, colon));
  }
  return std::string(addr);
}

bool isProxyAddress(const std::string& host) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  if (a.is_loopback()) return true;
  if (a.is_v4()) {
    const uint32_t v = a.to_v4().to_uint();
    return (v >> 24) == 10 || (v >> 20) == (172u << 4 | 1) || (v >> 16) == (192u << 8 | 168);
  }
  const auto bytes = a.to_v6().to_bytes();
  return (bytes[0] & 0xfe) == 0xfc;
}

}  // namespace

std::string loginAddress(const web::Request& r) {
  const std::string peer = peerHost(r.remote_addr);
  if (!isProxyAddress(peer)) return peer;
  const auto& forwarded = r.header.Values("X-Forwarded-For");
  if (!forwarded.empty()) {
    std::string_view last = forwarded.back();
    size_t comma = last.rfind(',');
    if (comma != std::string_view::npos) last.remove_prefix(comma + 1);
    last = trim(last);
    if (!last.empty()) return std::string(last);
  }
  std::string real(trim(r.header.Get("X-Real-Ip")));
  return real.empty() ? peer : real;
}

http::handleFunc loginHandler(LoginLimiter* limiter) {
  return [limiter](web::ResponseWriter& w, web::Request& r, http::data& d) -> http::Reply {
    const std::string address = loginAddress(r);
    int retry_after = 0;
    if (!limiter->Begin(address, &retry_after)) {
      w.Header().Set("Retry-After", std::to_string(retry_after));
      return {429, {}};
    }
    std::unique_ptr<auth::Auther> method;
    Error err = d.store->Auth->Get(d.settings->Auth.Method, method);
    // Nothing stored under the name leaves the method's empty record, which is a usable
    // configuration (a password login without reCAPTCHA, the open login).
    if (err && !(method != nullptr && Is(err, errors::ErrNotExist))) {
      limiter->Succeeded(address);
      return {500, Wrapf("failed to read the login method: %w", err)};
    }
    Result<users::User> user = method->Auth(r, *d.store->Users, settings::Config);
    if (!user.ok()) return {http::errToStatus(user.error()), user.error()};
    limiter->Succeeded(address);
    return http::printToken(w, r, d, *user);
  };
}

const http::handleFunc signupHandler = [](web::ResponseWriter&, web::Request& r,
                                          http::data& d) -> http::Reply {
  if (!d.settings->Auth.Signup) return {405, {}};
  Result<std::string> body = auth::readLoginBody(r);
  if (!body.ok()) return {400, body.error()};
  auth::jsonCred cred;
  if (Error err = json::Decode(*body, cred)) return {400, Wrapf("failed to decode body: %w", err)};
  if (cred.Username.empty() || cred.Password.empty()) return {400, {}};
  if (Error err = users::CheckNewUsername(cred.Username)) return {400, err};

  users::User user;
  d.settings->UserDefaults.Apply(user);
  user.Username = cred.Username;
  user.Password = cred.Password;
  Result<std::string> scope =
      d.MakeUserDir(user.Username, user.Scope, settings::Config.Server.Root);
  if (!scope.ok()) return {scope.error() == errors::ErrExist ? 409 : 500, scope.error()};
  user.Scope = *scope;
  if (Error err = d.store->Users->Save(user)) return {http::errToStatus(err), err};
  return {200, {}};
};

}  // namespace quenlow::server
