#include "backend/auth/json.h"

#include "backend/auth/methods.h"
#include "backend/auth/not_built.h"

namespace quenlow::auth {

const json::Table<ReCaptcha>& ReCaptcha::JsonTable() {
  static const json::Table<ReCaptcha> table(
      "ReCaptcha", {
                       json::Member("Host", "host", &ReCaptcha::Host),
                       json::Member("Key", "key", &ReCaptcha::Key),
                       json::Member("Secret", "secret", &ReCaptcha::Secret),
                   });
  return table;
}

const json::Table<JSONAuth>& JSONAuth::JsonTable() {
  static const json::Table<JSONAuth> table(
      "JSONAuth", {json::Member("ReCaptcha", "recaptcha", &JSONAuth::ReCaptcha)});
  return table;
}

Result<users::User> JSONAuth::Auth(const web::Request&, users::Store&, const settings::Settings&) {
  return NotBuilt(kMethodPassword);
}

std::string_view JSONAuth::Method() const { return kMethodPassword; }

Error JSONAuth::EncodeJSON(json::Writer& w) const { return JsonTable().Encode(w, *this); }

Error JSONAuth::DecodeJSON(const boost::json::value& v, json::DecodeContext& ctx) {
  return JsonTable().Decode(v, *this, ctx);
}

}  // namespace quenlow::auth
