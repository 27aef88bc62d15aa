/*
 * Prepares the records a database needs before the server can work with it. freshSettings only
 * builds a value in memory; saveSettings is what writes it, along with the server section and the
 * login method derived from it. buildLoginMethod serves both that save and each login request, so
 * the two read the Auth section alike. ensureAdmin adds the first user.
 */
#include "server/provision.h"

#include <memory>

#include "backend/auth/hook.h"
#include "backend/auth/json.h"
#include "backend/auth/methods.h"
#include "backend/auth/proxy.h"
#include "backend/errors/errors.h"
#include "backend/storage/provision/provision.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"

namespace quenlow::server {

constexpr size_t kSigningKeyBytes = 64;
constexpr char kAdminUsername[] = "admin";

// 18 counts random bytes, not characters: base64 puts 6 bits in a character, so 144 bits give 24
// characters with no padding.
Result<std::string> randomPassword() { return provision::RandomText(18); }

Result<settings::Settings> freshSettings() {
  // A failing random source ends the function, so no settings are handed out without a signing
  // key.
  Result<std::string> key = crypto::RandomBytes(kSigningKeyBytes);
  if (!key.ok()) return key.error();
  settings::Settings out;
  // The key is raw bytes that may include zeros; copying by iterators keeps its full length.
  out.Auth.Key.assign(key->begin(), key->end());
  out.Auth.AdminUsername = kAdminUsername;
  // A user made without a scope (a sign-up) gets a home directory of his own rather than the
  // whole root.
  out.Server.CreateUserDir = true;
  out.Server.EnableThumbnails = true;
  out.Server.ResizePreview = true;
  out.Server.NumImageProcessors = 1;
  out.UserDefaults.Perm.Create = true;
  out.UserDefaults.Perm.Rename = true;
  out.UserDefaults.Perm.Modify = true;
  out.UserDefaults.Perm.Delete = true;
  out.UserDefaults.Perm.Share = true;
  out.UserDefaults.Perm.Download = true;
  return out;
}

Error loadSettings(storage::Storage& store, settings::Settings& out) {
  Result<settings::Settings> stored = store.Settings->Get();
  // Passed on without wrapping, so a caller can tell a database without settings (ErrNotExist)
  // from one that cannot be read.
  if (!stored.ok()) return stored.error();
  out = std::move(*stored);
  return {};
}

Result<std::unique_ptr<auth::Auther>> buildLoginMethod(const settings::Auth& a) {
  Result<std::unique_ptr<auth::Auther>> method = auth::NewAuther(a.Method);
  if (!method.ok()) return method.error();
  // Branches on the type that was built, not on the method's name, so the names are matched in
  // NewAuther alone. A method of none of these three types is returned as it was made.
  if (auto* proxy = dynamic_cast<auth::ProxyAuth*>(method->get())) {
    proxy->Header = a.Header;
  } else if (auto* hook = dynamic_cast<auth::HookAuth*>(method->get())) {
    hook->Command = a.Command;
  } else if (auto* password = dynamic_cast<auth::JSONAuth*>(method->get())) {
    // The secret decides: a host or key without it leaves the password login without the reCAPTCHA
    // section.
    if (!a.Recaptcha.Secret.empty()) {
      password->ReCaptcha = std::make_shared<auth::ReCaptcha>(
          auth::ReCaptcha{a.Recaptcha.Host, a.Recaptcha.Key, a.Recaptcha.Secret});
    }
  }
  return method;
}

Error saveSettings(storage::Storage& store, settings::Settings& s) {
  // The records are written one after another, and the first error ends the sequence with a
  // message that names the record.
  if (Error e = store.Settings->Save(s); !e.ok()) return Wrapf("cannot save the settings: %w", e);
  // Saved from a copy, so nothing SaveServer does to its argument reaches the caller's settings.
  settings::Server server = s.Server;
  if (Error e = store.Settings->SaveServer(server); !e.ok()) {
    return Wrapf("cannot save the server settings: %w", e);
  }
  // Derived from the same s.Auth that was just saved, which keeps the stored login method in step
  // with the settings.
  Result<std::unique_ptr<auth::Auther>> method = buildLoginMethod(s.Auth);
  if (!method.ok()) return method.error();
  if (Error e = store.Auth->Save(**method); !e.ok())
    return Wrapf("cannot save the login method: %w", e);
  return {};
}

Result<std::string> ensureAdmin(storage::Storage& store, const settings::Settings& s,
                                const std::optional<std::string>& password) {
  // The root is taken from s, so s.Server.Root has to be final before this call.
  return provision::FirstAdministrator(*store.Users, s, s.Server.Root, password);
}

}  // namespace quenlow::server
