// usersBackend: the users StorageBackend on the record store. Users are records of the kind
// "User" under their id, with the unique indexes of ID and Username and the ID counter.
//
// "not found" from the record store becomes errors::ErrNotExist for lookups and updates;
// DeleteByID returns it unchanged. An update never creates a user: a whole-record write for an id
// that holds no user (or for id 0) is errors::ErrNotExist. A taken user name on a whole-record
// write becomes errors::ErrExist.
//
// GetBy keeps the users it was asked for, by identifier, with the database's Generation when
// they were read: while the generation is unchanged nothing was committed and the remembered user
// is the stored one, so GetBy answers without a transaction. After a commit (of anything, through
// any handle) it reads the record again, and decodes it only when its bytes are new: the users
// decoded last are kept beside the exact bytes they came from (a few dozen at most). So any
// change shows on the next call, while an unchanged record costs a lookup (and, for GetBy, a
// copy).
//
// Thread-safety: every operation is one transaction (Update with field names one per field);
// the remembered users have a reader/writer lock, the decoded ones a mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend/storage/recordstore/store.h"
#include "backend/users/storage.h"
#include "platform/sync/mutex.h"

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
  Error decode(std::string_view json, std::shared_ptr<const users::User>& out) EXCLUDES(mu_);
  // The stored user with this id or name, shared.
  Result<std::shared_ptr<const users::User>> read(const users::Identifier& id);
  // The user remembered for id at generation; null when there is none.
  std::shared_ptr<const users::User> fresh(const users::Identifier& id, uint64_t generation)
      EXCLUDES(fresh_mu_);
  // Remembers user as what id named at generation (read after it began), unless users of a
  // later generation are remembered already.
  void rememberFresh(const users::Identifier& id, uint64_t generation,
                     std::shared_ptr<const users::User> user) EXCLUDES(fresh_mu_);

  std::shared_ptr<recordstore::Store> db_;
  sync::Mutex mu_;
  // Stored record bytes to the user they decode to.
  std::unordered_map<std::string, std::shared_ptr<const users::User>, BytesHash, std::equal_to<>>
      decoded_ GUARDED_BY(mu_);
  sync::SharedMutex fresh_mu_;
  // The users read while the database was at fresh_generation_, by the identifier asked for.
  uint64_t fresh_generation_ GUARDED_BY(fresh_mu_) = 0;
  std::unordered_map<users::Identifier, std::shared_ptr<const users::User>> fresh_
      GUARDED_BY(fresh_mu_);
};

}  // namespace quenlow::database
