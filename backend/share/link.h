// Share links and the body of a share-creation request.
//
// Thread-safety: plain values owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/json/json.h"

namespace quenlow::share {

struct Link {
  // The public identifier. Storage: the record id, list-indexed.
  std::string Hash;
  // The shared item's location under the server root. Storage: list-indexed.
  std::string Path;
  uint64_t UserID = 0;
  // Unix time in seconds; 0 never expires.
  int64_t Expire = 0;
  // bcrypt hash of the share password; empty (and left out of the JSON form) without one.
  std::string PasswordHash;
  // The token a password-protected link also accepts; left out of the JSON form when empty.
  std::string Token;

  static const json::Table<Link>& JsonTable();
  friend bool operator==(const Link&, const Link&) = default;
};

struct CreateBody {
  std::string Password;
  // A decimal integer in Unit, or empty for a permanent link.
  std::string Expires;
  std::string Unit;

  static const json::Table<CreateBody>& JsonTable();
  friend bool operator==(const CreateBody&, const CreateBody&) = default;
};

}  // namespace quenlow::share
