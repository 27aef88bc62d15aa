/*
 * Works out which stored users a share link speaks for, and whether they may see a given path.
 * findShareOwners matches the link's path against the users' scopes and returns the chosen users
 * with their common scope; Allows later cuts the server root and that scope off a requested path
 * and runs the rules on the rest. Scopes and link paths may be stored in different spellings, so
 * comparisons work on absPath's form.
 */
#include "backend/http/share_owner.h"

#include <utility>

#include "backend/users/reserved.h"
#include "platform/fs/path.h"

namespace quenlow::http {

std::string absPath(std::string_view path) { return fs::Clean(std::string("/").append(path)); }

bool pathWithin(std::string_view path, std::string_view base) {
  const std::string p = absPath(path);
  const std::string b = absPath(base);
  // The root is a case of its own: for "/docs" the test below would look for a slash at p[1] and
  // find 'd'.
  if (b == "/") return true;
  // The slash test keeps siblings out: "/users/annex" starts with "/users/ann", but its byte 10 is
  // 'e'.
  return p == b || (p.size() > b.size() && p.starts_with(b) && p[b.size()] == '/');
}

namespace {

// The rest of path below base, as an absolute path ("/" for base itself); both clean.
std::string below(const std::string& path, const std::string& base) {
  if (base == "/") return path;
  if (path.size() == base.size()) return "/";
  return path.substr(base.size());
}

}  // namespace

bool ShareOwners::Allows(const json::List<rules::Rule>& global, std::string_view server_root,
                         std::string_view path) const {
  // Without this the loop below would run zero times and allow the path.
  if (users.empty()) return false;
  const std::string root = absPath(server_root);
  const std::string full = absPath(path);
  if (!pathWithin(full, root)) return false;
  const std::string under_root = below(full, root);
  if (!pathWithin(under_root, scope)) return false;
  const std::string inside = below(under_root, scope);
  for (const users::User& owner : users) {
    bool allowed = true;
    rules::Apply(global, inside, allowed);
    rules::Apply(owner.Rules, inside, allowed);
    if (!allowed) return false;
  }
  return true;
}

Result<ShareOwners> findShareOwners(users::Store& store, const share::Link& link,
                                    uint64_t public_user_id) {
  Result<std::vector<users::User>> all = store.Gets("");
  if (!all.ok()) return all.error();
  const std::string path = absPath(link.Path);
  auto holds = [&path](const users::User& u) { return pathWithin(path, u.Scope); };
  auto isPublic = [public_user_id](const users::User& u) {
    return u.ID == public_user_id || users::IsReservedUsername(u.Username);
  };

  ShareOwners found;
  for (users::User& u : *all) {
    if (u.ID == link.UserID && !isPublic(u) && holds(u)) {
      found.scope = absPath(u.Scope);
      // Moving u empties it, so its scope is read first.
      found.users.push_back(std::move(u));
      return found;
    }
  }

  for (users::User& u : *all) {
    if (isPublic(u) || !holds(u)) continue;
    // Scopes that hold the same path are nested, so the longer one is the deeper.
    std::string scope = absPath(u.Scope);
    // A deeper scope discards the owners gathered so far; an equal one adds to them.
    if (found.users.empty() || scope.size() > found.scope.size()) {
      found.users.clear();
      found.scope = std::move(scope);
    } else if (scope != found.scope) {
      continue;
    }
    found.users.push_back(std::move(u));
  }
  if (!found.users.empty()) return found;

  for (users::User& u : *all) {
    if (isPublic(u) && holds(u)) {
      found.scope = absPath(u.Scope);
      found.users.push_back(std::move(u));
      return found;
    }
  }
  return found;
}

}  // namespace quenlow::http
