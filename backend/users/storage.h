// The users store: the facade every other package uses to read and change user accounts.
//
// The store adds to its backend the rules that do not depend on how users are kept: a user read
// from it gets his file tree (Clean with the caller's base scope), the user with id 1 cannot be
// deleted, and the time of each user's last Update is remembered in memory (never persisted, empty
// at start) so that session tokens issued before a change can be told to renew.
//
// Thread-safety: Store implementations are called from many request threads at once. Storage
// guards its last-update table and its users with file trees with reader/writer locks of their
// own (never held together) and is as thread-safe as its backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "backend/users/user.h"
#include "platform/error/error.h"
#include "platform/sync/mutex.h"

namespace quenlow::users {

// Names a user either by his user name or by his id. The empty alternative stands for "no
// identifier" (for example one that could not be parsed); every operation refuses it with
// errors::ErrInvalidDataType ("invalid data type") without asking the backend.
using Identifier = std::variant<std::monostate, std::string, uint64_t>;

inline Identifier ByName(std::string name) { return Identifier(std::move(name)); }
inline Identifier ByID(uint64_t id) { return Identifier(id); }

// The Unix time in whole seconds, for the last-update table. Tests replace it.
using Clock = std::function<int64_t()>;
int64_t UnixNow();

// How users are kept; backend/storage/database implements it on the database file.
//
// Thread-safety: implementations must allow concurrent calls.
class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // Removes the user with this id and his index entries. The backend's own "not found" error
  // when there is none.
  virtual Error DeleteByID(uint64_t id) = 0;
  // Removes the user with this name; errors::ErrNotExist when there is none.
  virtual Error DeleteByUsername(std::string_view name) = 0;
  // A freshly read user without file tree; errors::ErrNotExist when none matches,
  // errors::ErrInvalidDataType for the empty identifier.
  virtual Result<User> GetBy(const Identifier& id) = 0;
  // GetBy's user, shared and never changed. A backend that remembers what it read may return
  // the same object while the stored record stays the same; this one copies GetBy's result.
  virtual Result<std::shared_ptr<const User>> GetShared(const Identifier& id);
  // Every user in ascending id order; an empty list when there are none.
  virtual Result<std::vector<User>> Gets() = 0;
  // Stores a user as a whole record: Password is replaced by its hash (HashPwd) and an ID of 0
  // by the next id drawn from the counter, both in user as well. errors::ErrExist when another
  // user holds the name (nothing stored).
  virtual Error Save(User& user) = 0;
  // Stores the password as user carries it. An empty field list stores the whole record
  // (errors::ErrExist for a taken name); otherwise each named member (as User spells it, "Scope",
  // "Perm") is written in turn, "invalid field: NAME" for a name User does not have.
  virtual Error Update(const User& user, const std::vector<std::string>& fields) = 0;
};

// The users store interface that handlers and login methods hold. The API layer may substitute
// its own implementation (for example one that wraps Storage and hands out in-memory trees).
class Store {
 public:
  virtual ~Store() = default;

  // Deletes the user by name or id. The user with id 1 is refused with
  // errors::ErrRootUserDeletion, whichever way he is named.
  virtual Error Delete(const Identifier& id) = 0;
  // The user with his file tree rooted at base_scope joined with his scope.
  virtual Result<User> Get(std::string_view base_scope, const Identifier& id) = 0;
  // Get's user, shared and never changed: an implementation may hand the same object to every
  // caller while the stored record stays the same (the user guard reads the acting user on
  // every request). This one copies Get's result.
  virtual Result<std::shared_ptr<const User>> Shared(std::string_view base_scope,
                                                     const Identifier& id);
  // Every user in ascending id order, each with his file tree.
  virtual Result<std::vector<User>> Gets(std::string_view base_scope) = 0;
  // The Unix time in seconds of the user's last successful Update in this process; 0 when none.
  virtual int64_t LastUpdate(uint64_t id) const = 0;
  // Stores a new user: his password (in clear) is hashed and his id drawn when 0, both written
  // back into user, who also gets a file tree.
  virtual Error Save(User& user) = 0;
  // Stores a changed user (the whole record for an empty list, else the named members); the
  // password is stored as carried, so callers pass a hash. On success the user's last-update time
  // becomes now. user gets a file tree.
  virtual Error Update(User& user, const std::vector<std::string>& fields) = 0;
};

class Storage final : public Store {
 public:
  // back must not be null.
  explicit Storage(std::unique_ptr<StorageBackend> back, Clock now = UnixNow);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  Error Delete(const Identifier& id) override;
  Result<User> Get(std::string_view base_scope, const Identifier& id) override;
  // The same object while the backend hands out the same record for the id and base_scope is
  // the same.
  Result<std::shared_ptr<const User>> Shared(std::string_view base_scope,
                                             const Identifier& id) override EXCLUDES(trees_mu_);
  Result<std::vector<User>> Gets(std::string_view base_scope) override;
  int64_t LastUpdate(uint64_t id) const override EXCLUDES(mux_);
  Error Save(User& user) override;
  Error Update(User& user, const std::vector<std::string>& fields) override EXCLUDES(mux_);

 private:
  // A user as the backend shared him, and the copy with his file tree made from it.
  struct UserWithTree {
    std::shared_ptr<const User> read;
    std::string base_scope;
    std::shared_ptr<const User> user;
  };

  const std::unique_ptr<StorageBackend> back_;
  const Clock now_;
  mutable sync::SharedMutex mux_;
  std::unordered_map<uint64_t, int64_t> updated_ GUARDED_BY(mux_);
  sync::SharedMutex trees_mu_;
  std::unordered_map<uint64_t, UserWithTree> trees_ GUARDED_BY(trees_mu_);  // by user id
};

// A users store over back with an empty last-update table.
std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back);

}  // namespace quenlow::users
