// Password login: a user name and password checked against the users store, optionally guarded
// by a reCAPTCHA verification.
//
// JSON form: {"recaptcha":{"host":...,"key":...,"secret":...}} or {"recaptcha":null}.
//
// A login body is {"username":...,"password":...,"recaptcha":...}. The login is refused (the
// Refusal error) for a missing or unreadable body, an unknown user, a failed user lookup, a wrong
// password and a reCAPTCHA answer that says no; a reCAPTCHA exchange that fails returns its own
// error. A name with no user (or a failed lookup) costs one bcrypt check against
// users::DummyHash(), as a wrong password costs one against the stored hash, so that timing does
// not tell which names exist. The typed password never appears in an error or a log line.
//
// Thread-safety: plain values owned by one thread at a time; Auth and ReCaptcha::Ok keep no state
// and may run in several threads at once on one record.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend/auth/auth.h"
#include "backend/users/password.h"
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

  // How long a verification may take before it counts as failed.
  static constexpr std::chrono::seconds kTimeout{10};

  // Whether the service accepts the response token: a form POST of "secret" and "response" to
  // Host + "/recaptcha/api/siteverify", read as {"success": flag} (absent counts as false). A
  // request that cannot be completed, or a 200 reply that is not that JSON, is an error; a reply
  // of any other status is false.
  Result<bool> Ok(std::string_view response) const;

  static const json::Table<ReCaptcha>& JsonTable();
  friend bool operator==(const ReCaptcha&, const ReCaptcha&) = default;
};

// The body of a password login; keys not given read as empty texts, other keys are ignored.
struct jsonCred {
  std::string Password;
  std::string Username;
  // The reCAPTCHA response token to verify.
  std::string ReCaptcha;

  static const json::Table<jsonCred>& JsonTable();
};

class JSONAuth final : public TableAuther<JSONAuth> {
 public:
  // May be absent; shared so that copies of the record see one section.
  std::shared_ptr<auth::ReCaptcha> ReCaptcha;

  // How a typed password is checked against a stored hash. Not serialised; tests replace it to
  // see which checks a login makes.
  bool (*CheckPassword)(std::string_view password, std::string_view hash) = &users::CheckPwd;

  Result<users::User> Auth(const web::Request& request, users::Store& users,
                           const settings::Settings& config) override;
  bool LoginPage() const override { return true; }
  std::string_view Method() const override;

  static const json::Table<JSONAuth>& JsonTable();
};

}  // namespace quenlow::auth
