/*
 * Skips credentials altogether and fetches user 1 from the store; the JSON table is empty because
 * the record has nothing to configure.
 */
#include "backend/auth/none.h"

#include "backend/auth/methods.h"

namespace quenlow::auth {

const json::Table<NoAuth>& NoAuth::JsonTable() {
  static const json::Table<NoAuth> table("NoAuth", {});
  return table;
}

Result<users::User> NoAuth::Auth(const web::Request&, users::Store& users,
                                 const settings::Settings& config) {
  return users.Get(config.Server.Root, users::ByID(1));
}

std::string_view NoAuth::Method() const { return kMethodNoAuth; }

}  // namespace quenlow::auth
