// Proxy login: the user name comes from a header set by a trusted reverse proxy.
//
// JSON form: {"header":"X-Remote-User"}.
//
// No password is checked and no user is created: the reverse proxy in front of the server is
// trusted to have authenticated the user. The login is refused (the Refusal error) when the header
// is absent or empty and when it names nobody; any other failure of the lookup is returned.
//
// Thread-safety: plain values owned by one thread at a time; Auth keeps no state.
#pragma once

#include <string>
#include <string_view>

#include "backend/auth/auth.h"
#include "platform/json/json.h"

namespace quenlow::auth {

class ProxyAuth final : public TableAuther<ProxyAuth> {
 public:
  // The name of the request header that carries the user name.
  std::string Header;

  Result<users::User> Auth(const web::Request& request, users::Store& users,
                           const settings::Settings& config) override;
  bool LoginPage() const override { return false; }
  std::string_view Method() const override;

  static const json::Table<ProxyAuth>& JsonTable();
};

}  // namespace quenlow::auth
