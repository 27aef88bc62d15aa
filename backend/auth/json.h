// Password login: a user name and password checked against the users store, optionally guarded
// by a reCAPTCHA verification.
//
// JSON form: {"recaptcha":{"host":...,"key":...,"secret":...}} or {"recaptcha":null}.
//
// Thread-safety: plain values owned by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backend/auth/auth.h"
#include "platform/json/json.h"

namespace quenlow::auth {

// The reCAPTCHA verification service.
struct ReCaptcha {
  // Scheme and host of the service, without a trailing path.
  std::string Host;
  // The site key; the verification does not use it.
  std::string Key;
  // The server-side secret sent to the service.
  std::string Secret;

  static const json::Table<ReCaptcha>& JsonTable();
  friend bool operator==(const ReCaptcha&, const ReCaptcha&) = default;
};

class JSONAuth final : public Auther {
 public:
  // May be absent; shared so that copies of the record see one section.
  std::shared_ptr<auth::ReCaptcha> ReCaptcha;

  Result<users::User> Auth(const web::Request& request, users::Store& users,
                           const settings::Settings& config) override;
  bool LoginPage() const override { return true; }
  std::string_view Method() const override;
  Error EncodeJSON(json::Writer& w) const override;
  Error DecodeJSON(const boost::json::value& v, json::DecodeContext& ctx) override;

  static const json::Table<JSONAuth>& JsonTable();
};

}  // namespace quenlow::auth
