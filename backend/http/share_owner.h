// Whose view a share link gives: the user (or users) a visitor stands in for.
//
// A link is stored with the public user's id and the shared item's path under the server root
// (the creator's scope joined with the path he shared), so the record does not name its
// creator. The owner is found from the stored users instead:
//   1. the user the link's UserID names, when that is not the public user and his scope holds
//      the link's path (links written by other means than share creation);
//   2. otherwise the users, other than the public user, whose scope holds the path most
//      narrowly: the deepest such scope. A user with a scope of his own is preferred to an
//      administrator whose whole root holds it too, which is who shares inside such a scope.
//      Several users with that very scope are all owners, and each one's rules must allow;
//   3. otherwise the public user, when his scope holds the path (links with no user behind
//      them, such as those the built-in scenario checks store);
//   4. otherwise nobody, and every path is denied.
// A visitor then sees exactly what the owner sees below the shared item: the global rules and
// the owner's own rules decide, on the item's path inside the owner's tree.
//
// Thread-safety: ShareOwners is an immutable value once found; Allows may be called from any
// thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/rules/rule.h"
#include "backend/share/link.h"
#include "backend/users/storage.h"
#include "backend/users/user.h"
#include "platform/error/error.h"

namespace quenlow::http {

// path as a clean absolute path ("/" in front, "." and empty elements gone, ".." resolved without
// climbing above "/").
std::string absPath(std::string_view path);

// Whether path is base or lies below it, element by element; both are taken as clean absolute
// paths (absPath), so "" and "/" are the root, which holds everything.
bool pathWithin(std::string_view path, std::string_view base);

struct ShareOwners {
  // The owners' common scope, clean and absolute ("/" for the whole root).
  std::string scope;
  // The owners; none means every path is denied.
  std::vector<users::User> users;

  // Whether the owners may see path, a path of the public user's tree: the configured
  // server_root followed by a path under it. A path outside server_root followed by scope is
  // denied; inside, the global rules and then each owner's rules are applied to the rest (the
  // path inside the owners' tree), and every owner must be allowed.
  bool Allows(const json::List<rules::Rule>& global, std::string_view server_root,
              std::string_view path) const;
};

// The owners of link by the order above. public_user_id is the public user's ID. Errors of the
// users store are returned.
Result<ShareOwners> findShareOwners(users::Store& users, const share::Link& link,
                                    uint64_t public_user_id);

}  // namespace quenlow::http
