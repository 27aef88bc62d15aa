#include "backend/auth/hook.h"

#include "backend/auth/methods.h"
#include "backend/auth/not_built.h"

namespace quenlow::auth {

const json::Table<HookAuth>& HookAuth::JsonTable() {
  static const json::Table<HookAuth> table(
      "HookAuth", {json::Member("Command", "command", &HookAuth::Command)});
  return table;
}

Result<users::User> HookAuth::Auth(const web::Request&, users::Store&, const settings::Settings&) {
  return NotBuilt(kMethodHook);
}

std::string_view HookAuth::Method() const { return kMethodHook; }

Error HookAuth::EncodeJSON(json::Writer& w) const { return JsonTable().Encode(w, *this); }

Error HookAuth::DecodeJSON(const boost::json::value& v, json::DecodeContext& ctx) {
  return JsonTable().Decode(v, *this, ctx);
}

}  // namespace quenlow::auth
