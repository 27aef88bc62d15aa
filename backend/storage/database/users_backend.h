// usersBackend: the users StorageBackend on the record store. Users are records of the kind
// "User" under their id, with the unique indexes of ID and Username and the ID counter.
//
// "not found" from the record store becomes errors::ErrNotExist for lookups and updates;
// DeleteByID returns it unchanged. An update never creates a user: a whole-record write for an id
// that holds no user (or for id 0) is errors::ErrNotExist. A taken user name on a whole-record
// write becomes errors::ErrExist.
//
// GetBy reads the stored record in every call but keeps the users it decoded beside the exact
// bytes they came from (a few dozen at most), so an unchanged record costs a lookup (and, for
// GetBy, a copy) instead of a decode, while any change, through any handle, is read on the next
// call.
//
// Thread-safety: every operation is one transaction (Update with field names one per field);
// the decoded users are guarded by a mutex.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/storage/recordstore/store.h"
#include "backend/users/storage.h"

namespace quenlow::database {

class usersBackend final : public users::StorageBackend {
 public:
  explicit usersBackend(std::shared_ptr<recordstore::Store> db) : db_(std::move(db)) {}

  Error DeleteByID(uint64_t id) override;
  // GetBy with the name, then the deletion in a transaction of its own.
  Error DeleteByUsername(std::string_view name) override;
  Result<users::User> GetBy(const users::Identifier& id) override;
  // The user decoded last time from the same bytes, as long as the stored record is unchanged.
  Result<std::shared_ptr<const users::User>> GetShared(const users::Identifier& id) override;
  Result<std::vector<users::User>> Gets() override;
  // Hashes the password first; a hashing failure stores nothing and leaves the plain password.
  Error Save(users::User& user) override;
  // Stores the password as carried. Field names are checked one by one as they are written: the
  // first unknown name ("invalid field: NAME") or failure stops, earlier fields stay written.
  Error Update(const users::User& user, const std::vector<std::string>& fields) override;

 private:
  struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Error saveRecord(users::User& user);
  // The user stored as json.
  Error decode(std::string_view json, std::shared_ptr<const users::User>& out);
  // The stored user with this id or name, shared.
  Result<std::shared_ptr<const users::User>> read(const users::Identifier& id);

  std::shared_ptr<recordstore::Store> db_;
  std::mutex mu_;
  // Stored record bytes to the user they decode to; guarded by mu_.
  std::unordered_map<std::string, std::shared_ptr<const users::User>, BytesHash, std::equal_to<>>
      decoded_;
};

}  // namespace quenlow::database
