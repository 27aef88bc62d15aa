// Test helpers for the login methods: a users store kept in memory that records its writes,
// login requests, and the check for a refusal.
#pragma once

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/errors/errors.h"
#include "backend/users/password.h"
#include "backend/users/storage.h"
#include "platform/crypto/bcrypt.h"
#include "platform/io/io.h"
#include "platform/web/request.h"

namespace quenlow::auth::testing {

// Keeps users in a map, as the database backend keeps them in its file. Save hashes with
// HashPwd, as the database backend does; users added by Add get a cheap hash to keep tests quick.
class MemUsers final : public users::StorageBackend {
 public:
  Error DeleteByID(uint64_t) override { return Error::New("not used"); }
  Error DeleteByUsername(std::string_view) override { return Error::New("not used"); }
  Result<users::User> GetBy(const users::Identifier& id) override {
    if (!fail.ok()) return fail;
    for (const auto& [key, user] : users) {
      if (const uint64_t* n = std::get_if<uint64_t>(&id); n != nullptr && *n == key) return user;
      if (const std::string* s = std::get_if<std::string>(&id);
          s != nullptr && *s == user.Username) {
        return user;
      }
    }
    if (std::holds_alternative<std::monostate>(id)) return errors::ErrInvalidDataType;
    return errors::ErrNotExist;
  }
  Result<std::vector<users::User>> Gets() override {
    if (!fail.ok()) return fail;
    std::vector<users::User> all;
    for (const auto& [key, user] : users) all.push_back(user);
    return all;
  }
  Error Save(users::User& user) override {
    writes.push_back("Save " + user.Username);
    Result<std::string> hash = users::HashPwd(user.Password);
    if (!hash.ok()) return hash.error();
    user.Password = *hash;
    for (const auto& [key, other] : users) {
      if (other.Username == user.Username) return errors::ErrExist;
    }
    if (user.ID == 0) user.ID = ++counter;
    store(user);
    return {};
  }
  Error Update(const users::User& user, const std::vector<std::string>& fields) override {
    writes.push_back("Update " + user.Username + (fields.empty() ? "" : " fields"));
    store(user);
    return {};
  }

  // Stores a user with the next id and a bcrypt hash of password.
  users::User& Add(std::string name, std::string_view password) {
    users::User u;
    u.ID = ++counter;
    u.Username = std::move(name);
    u.Password = *crypto::BcryptHash(password, crypto::kBcryptMinCost);
    u.Scope = "/" + u.Username;
    return users[u.ID] = u;
  }

  std::map<uint64_t, users::User> users;
  uint64_t counter = 0;
  std::vector<std::string> writes;  // "Save NAME", "Update NAME"
  Error fail;                       // returned by lookups when set

 private:
  void store(const users::User& user) {
    users::User kept = user;
    kept.Fs = nullptr;
    users[user.ID] = std::move(kept);
  }
};

// A POST login request with body as its body, or with no body at all.
inline web::Request LoginRequest(std::optional<std::string> body) {
  std::shared_ptr<io::Reader> reader;
  if (body) reader = std::make_shared<io::StringReader>(*body);
  return *web::NewRequest("POST", "/api/login", reader);
}

// Whether err is the refusal a login method answers wrong credentials with (Refusal in login.h):
// EACCES saying "permission denied", and not errors::ErrPermissionDenied.
inline bool IsRefusal(const Error& err) {
  return err.Errno() == EACCES && err.message() == "permission denied" &&
         !Is(err, errors::ErrPermissionDenied);
}

}  // namespace quenlow::auth::testing
