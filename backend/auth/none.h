// Open login: every request acts as the user with id 1.
//
// JSON form: {}.
//
// The request is not looked at; the outcome of reading user 1 is returned as it is.
//
// Thread-safety: no state.
#pragma once

#include <string_view>

#include "backend/auth/auth.h"
#include "platform/json/json.h"

namespace quenlow::auth {

class NoAuth final : public TableAuther<NoAuth> {
 public:
  Result<users::User> Auth(const web::Request& request, users::Store& users,
                           const settings::Settings& config) override;
  bool LoginPage() const override { return false; }
  std::string_view Method() const override;

  static const json::Table<NoAuth>& JsonTable();
};

}  // namespace quenlow::auth
