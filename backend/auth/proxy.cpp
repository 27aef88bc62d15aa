#include "backend/auth/proxy.h"

#include <string>

#include "backend/auth/login.h"
#include "backend/auth/methods.h"
#include "backend/errors/errors.h"

namespace quenlow::auth {

const json::Table<ProxyAuth>& ProxyAuth::JsonTable() {
  static const json::Table<ProxyAuth> table("ProxyAuth",
                                            {json::Member("Header", "header", &ProxyAuth::Header)});
  return table;
}

Result<users::User> ProxyAuth::Auth(const web::Request& request, users::Store& users,
                                    const settings::Settings& config) {
  const std::string name = request.header.Get(Header);
  // A request that did not pass the proxy carries no name; it must never reach an account whose
  // name happens to be empty.
  if (name.empty()) return Refusal();
  Result<users::User> user = users.Get(config.Server.Root, users::ByName(name));
  if (!user.ok() && user.error() == errors::ErrNotExist) return Refusal();
  return user;
}

std::string_view ProxyAuth::Method() const { return kMethodProxy; }

}  // namespace quenlow::auth
