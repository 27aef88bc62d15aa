// Hook login: an external program chosen by the administrator decides about each login and may
// provision the user.
//
// JSON form: {"command":"..."}; the members a login fills during its call are not serialised.
//
// Thread-safety: one record serves one login at a time.
#pragma once

#include <string>
#include <string_view>

#include "backend/auth/auth.h"
#include "platform/json/json.h"

namespace quenlow::auth {

class HookAuth final : public Auther {
 public:
  // The hook command line.
  std::string Command;

  Result<users::User> Auth(const web::Request& request, users::Store& users,
                           const settings::Settings& config) override;
  bool LoginPage() const override { return true; }
  std::string_view Method() const override;
  Error EncodeJSON(json::Writer& w) const override;
  Error DecodeJSON(const boost::json::value& v, json::DecodeContext& ctx) override;

  static const json::Table<HookAuth>& JsonTable();
};

}  // namespace quenlow::auth
