// usersBackend: the users StorageBackend on the record store. Users are records of the kind
// "User" under their id, with the unique indexes of ID and Username and the ID counter.
//
// "not found" from the record store becomes errors::ErrNotExist for lookups; DeleteByID and
// Update with field names return it unchanged. A taken user name on a whole-record write becomes
// errors::ErrExist.
//
// Thread-safety: no state but the shared handle; every operation is one transaction (Update
// with field names one per field).
#pragma once

#include <memory>
#include <string>
#include <string_view>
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
  Result<std::vector<users::User>> Gets() override;
  // Hashes the password first; a hashing failure stores nothing and leaves the plain password.
  Error Save(users::User& user) override;
  // Stores the password as carried. Field names are checked one by one as they are written: the
  // first unknown name ("invalid field: NAME") or failure stops, earlier fields stay written.
  Error Update(const users::User& user, const std::vector<std::string>& fields) override;

 private:
  Error saveRecord(users::User& user);

  std::shared_ptr<recordstore::Store> db_;
};

}  // namespace quenlow::database
