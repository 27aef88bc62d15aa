#include "backend/settings/dir.h"

#include "backend/settings/username.h"
#include "platform/fs/os_fs.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"
#include "platform/text/unicode_space.h"

namespace quenlow::settings {
Result<std::string> MakeUserDir(const Settings& settings, std::string_view username,
                                std::string_view user_scope, std::string_view server_root) {
  std::string scope(text::TrimUnicodeSpace(user_scope));
  if (scope.empty() && settings.Server.CreateUserDir) {
    const std::string name = CleanUsername(username);
    if (name.empty() || name == "-" || name == ".") {
      log::Printf("create user: invalid user for home dir creation: [%s]", name);
      return Error::New("invalid user for home dir creation");
    }
    scope = fs::Join(settings.Server.UserHomeBasePath, name);
  }
  scope = fs::Join("/", scope);

  fs::OsFs root(server_root);
  if (Error err = root.MkdirAll(scope, 0777)) {
    // Built by hand: the scope is outside input and may itself hold "%w".
    return Error::WithMessage("failed to create user home dir: [" + scope + "]: " + err.message(),
                              err);
  }
  return scope;
}

}  // namespace quenlow::settings
