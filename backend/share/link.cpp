/*
 * Describes how share links and share requests map to JSON, through field tables that are built
 * once on first use and then shared by reference.
 */
#include "backend/share/link.h"

namespace quenlow::share {

// The flags matter to storage as well: the hash is the record id, and hash and path are
// list-indexed. Only the password hash and token are left out when empty, so an expiry of 0 is
// still written.
const json::Table<Link>& Link::JsonTable() {
  static const json::Table<Link> table(
      "Link",
      {
          json::Member("Hash", "hash", &Link::Hash, json::kId | json::kListIndex),
          json::Member("Path", "path", &Link::Path, json::kListIndex),
          json::Member("UserID", "userID", &Link::UserID),
          json::Member("Expire", "expire", &Link::Expire),
          json::Member("PasswordHash", "password_hash", &Link::PasswordHash, json::kOmitEmpty),
          json::Member("Token", "token", &Link::Token, json::kOmitEmpty),
      });
  return table;
}

const json::Table<CreateBody>& CreateBody::JsonTable() {
  using B = CreateBody;
  static const json::Table<B> table("CreateBody",
                                    {
                                        json::Member("Password", "password", &B::Password),
                                        json::Member("Expires", "expires", &B::Expires),
                                        json::Member("Unit", "unit", &B::Unit),
                                    });
  return table;
}

}  // namespace quenlow::share
