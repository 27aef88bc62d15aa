/*
 * Chooses the scope of a new user and makes its directory below the server root. chooseHome
 * settles the path without touching the disk and createHome then creates it; both MakeUserDir
 * forms run them in that order. The form that is given the existing users checks a name-made scope
 * between the two steps, so a refusal leaves no directory behind.
 */
#include "backend/settings/dir.h"

#include "backend/errors/errors.h"
#include "backend/settings/username.h"
#include "platform/fs/os_fs.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"
#include "platform/text/unicode_space.h"

namespace quenlow::settings {
namespace {

// The scope a new user gets, before anything is created.
struct HomeChoice {
  std::string scope;
  bool from_name = false;  // made from the user name, not given
};

Result<HomeChoice> chooseHome(const Settings& settings, std::string_view username,
                              std::string_view user_scope) {
  HomeChoice home{std::string(text::TrimUnicodeSpace(user_scope)), false};
  if (home.scope.empty() && settings.Server.CreateUserDir) {
    const std::string name = CleanUsername(username);
    // An empty name or "." would join to the home base itself and hand the user the directory that
    // holds the other homes.
    if (name.empty() || name == "-" || name == ".") {
      log::Printf("create user: invalid user for home dir creation: [%s]", name);
      return Error::New("invalid user for home dir creation");
    }
    home.scope = fs::Join(settings.Server.UserHomeBasePath, name);
    home.from_name = true;
  }
  // Joining to "/" makes a given scope absolute and resolves "..": "../../outside" becomes
  // "/outside", and an empty scope becomes "/".
  home.scope = fs::Join("/", home.scope);
  return home;
}

Result<std::string> createHome(std::string scope, std::string_view server_root) {
  fs::OsFs root(server_root);
  if (Error err = root.MkdirAll(scope, 0777); !err.ok()) {
    // Built by hand: the scope is outside input and may itself hold "%w".
    return Error::WithMessage("failed to create user home dir: [" + scope + "]: " + err.message(),
                              err);
  }
  return scope;
}

std::string absClean(std::string_view path) { return fs::Join("/", path); }

// Whether path is base or lies below it; both clean and absolute.
bool within(std::string_view path, std::string_view base) {
  // The root needs its own case, as it already ends in the "/" that the test below looks for after
  // the base.
  if (base == "/") return true;
  // The character after the prefix must be "/", so "/users/annex" is not below "/users/ann": there
  // it is "e".
  return path == base ||
         (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/');
}

}  // namespace

bool HomeReaches(std::string_view home, std::string_view other_scope, std::string_view home_base) {
  const std::string h = absClean(home);
  const std::string s = absClean(other_scope);
  if (within(s, h)) return true;  // the same directory, or one below the new home
  // For home "/users/team/ann" and base "/users", the scope "/users/team" is reached, but "/users"
  // is not, since it holds the base as well.
  return within(h, s) && !within(absClean(home_base), s);
}

Result<std::string> MakeUserDir(const Settings& settings, std::string_view username,
                                std::string_view user_scope, std::string_view server_root) {
  Result<HomeChoice> home = chooseHome(settings, username, user_scope);
  if (!home.ok()) return home.error();
  return createHome(std::move(home->scope), server_root);
}

Result<std::string> MakeUserDir(const Settings& settings, const std::vector<users::User>& existing,
                                std::string_view username, std::string_view user_scope,
                                std::string_view server_root) {
  Result<HomeChoice> home = chooseHome(settings, username, user_scope);
  if (!home.ok()) return home.error();
  // A scope given by the caller skips the check, so sharing a directory stays possible.
  if (home->from_name) {
    for (const users::User& other : existing) {
      if (HomeReaches(home->scope, other.Scope, settings.Server.UserHomeBasePath)) {
        log::Printf("create user: home dir [%s] belongs to user %s", home->scope, other.Username);
        return errors::ErrExist;
      }
    }
  }
  return createHome(std::move(home->scope), server_root);
}

}  // namespace quenlow::settings
