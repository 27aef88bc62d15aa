/*
 * Lists the fields of user records for JSON and storage, and works out where a user's path lies on
 * disk and whether he may run a command. Each field table is a local static, built on first use
 * and shared by later callers. Clean has to come before FullPath if the result is to lie under the
 * user's scope, while CanExecute needs no file tree.
 */
#include "backend/users/user.h"

#include <re2/re2.h>

#include "platform/fs/os_fs.h"
#include "platform/fs/path.h"

namespace quenlow::users {

const json::Table<Permissions>& Permissions::JsonTable() {
  using P = Permissions;
  static const json::Table<P> table("Permissions",
                                    {
                                        json::Member("Admin", "admin", &P::Admin),
                                        json::Member("Execute", "execute", &P::Execute),
                                        json::Member("Create", "create", &P::Create),
                                        json::Member("Rename", "rename", &P::Rename),
                                        json::Member("Modify", "modify", &P::Modify),
                                        json::Member("Delete", "delete", &P::Delete),
                                        json::Member("Share", "share", &P::Share),
                                        json::Member("Download", "download", &P::Download),
                                    });
  return table;
}

const json::Table<Sorting>& Sorting::JsonTable() {
  static const json::Table<Sorting> table("Sorting", {
                                                         json::Member("By", "by", &Sorting::By),
                                                         json::Member("Asc", "asc", &Sorting::Asc),
                                                     });
  return table;
}

// Fs is listed as hidden, so a lookup by name still finds it although the encoded record leaves it
// out. Entries stand in output order, so moving one changes the JSON text.
const json::Table<User>& User::JsonTable() {
  using U = User;
  static const json::Table<U> table(
      "User",
      {
          json::Member("DarkMode", "darkMode", &U::DarkMode),
          json::Member("DisableSettings", "disableSettings", &U::DisableSettings),
          json::Member("ID", "id", &U::ID, json::kId | json::kAutoIncrement | json::kUniqueIndex),
          json::Member("Username", "username", &U::Username, json::kUniqueIndex),
          json::Member("Password", "password", &U::Password),
          json::Member("Scope", "scope", &U::Scope),
          json::Member("Locale", "locale", &U::Locale),
          json::Member("LockPassword", "lockPassword", &U::LockPassword),
          json::Member("ViewMode", "viewMode", &U::ViewMode),
          json::Member("SingleClick", "singleClick", &U::SingleClick),
          json::Member("Perm", "perm", &U::Perm),
          json::Member("Commands", "commands", &U::Commands),
          json::Member("Sorting", "sorting", &U::Sorting),
          json::Hidden("Fs", &U::Fs),
          json::Member("Rules", "rules", &U::Rules),
          json::Member("HideDotfiles", "hideDotfiles", &U::HideDotfiles),
          json::Member("DateFormat", "dateFormat", &U::DateFormat),
      });
  return table;
}

Error User::Clean(std::string_view base_scope) {
  // A later change of Scope or base_scope has no effect while a tree is set; Fs must be reset
  // first.
  if (Fs != nullptr) return {};
  // Joining with "/" first uses up any leading "..": "../../etc" becomes "/etc", then "/srv/etc"
  // under "/srv". Joined to the base directly, the dots would climb out of it.
  std::string scope = fs::Join("/", Scope);
  std::string root = fs::Join(base_scope, scope);
  Fs = std::make_shared<fs::OsFs>(root);
  return {};
}

std::string User::FullPath(std::string_view path) const {
  std::string inside = fs::Join("/", path);
  if (Fs != nullptr) {
    Result<std::string> real = Fs->RealPath(inside);
    // A failed RealPath is not reported; the cleaned path inside the tree is returned instead.
    if (real.ok()) return *real;
  }
  return inside;
}

bool User::CanExecute(std::string_view command) const {
  // Commands may be null, so it is tested before the loop dereferences it.
  if (!Perm.Execute || !Commands) return false;
  re2::RE2::Options options;
  // RE2 logs each pattern it cannot parse unless told otherwise, and patterns are compiled again
  // on every call.
  options.set_log_errors(false);
  for (const std::string& pattern : *Commands) {
    re2::RE2 re(pattern, options);
    if (re.ok() && re2::RE2::PartialMatch(command, re)) return true;
  }
  return false;
}

}  // namespace quenlow::users
