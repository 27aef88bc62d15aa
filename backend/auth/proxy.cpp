#include "backend/auth/proxy.h"

#include "backend/auth/methods.h"
#include "backend/auth/not_built.h"

namespace quenlow::auth {

const json::Table<ProxyAuth>& ProxyAuth::JsonTable() {
  static const json::Table<ProxyAuth> table("ProxyAuth",
                                            {json::Member("Header", "header", &ProxyAuth::Header)});
  return table;
}

Result<users::User> ProxyAuth::Auth(const web::Request&, users::Store&, const settings::Settings&) {
  return NotBuilt(kMethodProxy);
}

std::string_view ProxyAuth::Method() const { return kMethodProxy; }

Error ProxyAuth::EncodeJSON(json::Writer& w) const { return JsonTable().Encode(w, *this); }

Error ProxyAuth::DecodeJSON(const boost::json::value& v, json::DecodeContext& ctx) {
  return JsonTable().Decode(v, *this, ctx);
}

}  // namespace quenlow::auth
