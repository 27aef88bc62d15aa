/*
 * Password login runs in a fixed order: read the body, decode it into a jsonCred, ask the
 * reCAPTCHA service when a secret is set, then look up the user and check the password. Each stage
 * can end the login, so one that fails the verification does not reach the users store. The
 * JsonTable functions tie JSON keys to fields, for the stored settings as well as for the login
 * body and the service's reply.
 */
#include "backend/auth/json.h"

#include <string>

#include "backend/auth/login.h"
#include "backend/auth/methods.h"
#include "backend/users/password.h"
#include "platform/httpclient/client.h"

namespace quenlow::auth {
namespace {

// The part of the verification service's reply that is used.
struct SiteVerifyReply {
  // Stays false when the reply leaves the key out, so {} decodes without error and counts as a no.
  bool Success = false;

  static const json::Table<SiteVerifyReply>& JsonTable() {
    static const json::Table<SiteVerifyReply> table(
        "SiteVerifyReply", {json::Member("Success", "success", &SiteVerifyReply::Success)});
    return table;
  }
};

}  // namespace

const json::Table<ReCaptcha>& ReCaptcha::JsonTable() {
  static const json::Table<ReCaptcha> table(
      "ReCaptcha", {
                       json::Member("Host", "host", &ReCaptcha::Host),
                       json::Member("Key", "key", &ReCaptcha::Key),
                       json::Member("Secret", "secret", &ReCaptcha::Secret),
                   });
  return table;
}

Result<bool> ReCaptcha::Ok(std::string_view response) const {
  const httpclient::Form form = {{"secret", Secret}, {"response", std::string(response)}};
  Result<httpclient::Response> reply =
      httpclient::PostForm(Host + "/recaptcha/api/siteverify", form, kTimeout);
  if (!reply.ok()) return reply.error();
  // Tested before the body is decoded, so an error page that is not JSON, such as one sent with a
  // 500, gives false and not a decoding error.
  if (reply->status != 200) return false;
  SiteVerifyReply answer;
  if (Error err = json::Decode(std::string_view(reply->body), answer); !err.ok()) return err;
  return answer.Success;
}

const json::Table<jsonCred>& jsonCred::JsonTable() {
  static const json::Table<jsonCred> table(
      "jsonCred", {
                      json::Member("Password", "password", &jsonCred::Password),
                      json::Member("Username", "username", &jsonCred::Username),
                      json::Member("ReCaptcha", "recaptcha", &jsonCred::ReCaptcha),
                  });
  return table;
}

const json::Table<JSONAuth>& JSONAuth::JsonTable() {
  static const json::Table<JSONAuth> table(
      "JSONAuth", {json::Member("ReCaptcha", "recaptcha", &JSONAuth::ReCaptcha)});
  return table;
}

Result<users::User> JSONAuth::Auth(const web::Request& request, users::Store& users,
                                   const settings::Settings& config) {
  // Why a body could not be read is not passed on: the decoder's message may quote the body.
  Result<std::string> body = readLoginBody(request);
  if (!body.ok()) return unreadableBody(body.error());
  jsonCred cred;
  if (!json::Decode(std::string_view(*body), cred).ok()) return Refusal();

  // Without a section or with an empty secret the step is skipped, whatever token the body
  // carries.
  if (ReCaptcha != nullptr && !ReCaptcha->Secret.empty()) {
    Result<bool> ok = ReCaptcha->Ok(cred.ReCaptcha);
    // ok.ok() tells whether the exchange worked, *ok what the service answered: a failed exchange
    // keeps its own error, a no becomes a Refusal.
    if (!ok.ok()) return ok.error();
    if (!*ok) return Refusal();
  }

  Result<users::User> user = users.Get(config.Server.Root, users::ByName(cred.Username));
  if (!user.ok()) {
    (void)CheckPassword(cred.Password, users::DummyHash());
    return Refusal();
  }
  // user->Password holds the stored hash, so the typed text comes first and the hash second.
  if (!CheckPassword(cred.Password, user->Password)) return Refusal();
  return user;
}

std::string_view JSONAuth::Method() const { return kMethodPassword; }

}  // namespace quenlow::auth
