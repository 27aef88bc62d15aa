/*
 * Puts the account rules in front of a backend: reads give each user his file tree through Clean,
 * writes call Clean with an empty base scope before the backend sees the user, and deletion turns
 * away the root user. Two tables sit beside the backend, each under its own lock: Update writes
 * the times that LastUpdate reads, and Shared keeps the users it has built trees for. A backend
 * error is returned unchanged, before either table is touched.
 */
#include "backend/users/storage.h"

#include <chrono>
#include <utility>

#include "backend/errors/errors.h"
#include "platform/log/log.h"

namespace quenlow::users {
namespace {

constexpr uint64_t kRootUserID = 1;

}  // namespace

int64_t UnixNow() {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  return std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Storage::Storage(std::unique_ptr<StorageBackend> back, Clock now)
    : back_(std::move(back)), now_(std::move(now)) {}

std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back) {
  return std::make_unique<Storage>(std::move(back));
}

Result<User> Storage::Get(std::string_view base_scope, const Identifier& id) {
  Result<User> user = back_->GetBy(id);
  if (!user.ok()) return user.error();
  if (Error err = user->Clean(base_scope); !err.ok()) return err;
  return user;
}

Result<std::shared_ptr<const User>> StorageBackend::GetShared(const Identifier& id) {
  Result<User> user = GetBy(id);
  if (!user.ok()) return user.error();
  return std::shared_ptr<const User>(std::make_shared<User>(std::move(*user)));
}

Result<std::shared_ptr<const User>> Store::Shared(std::string_view base_scope,
                                                  const Identifier& id) {
  Result<User> user = Get(base_scope, id);
  if (!user.ok()) return user.error();
  return std::shared_ptr<const User>(std::make_shared<User>(std::move(*user)));
}

Result<std::shared_ptr<const User>> Storage::Shared(std::string_view base_scope,
                                                    const Identifier& id) {
  Result<std::shared_ptr<const User>> read = back_->GetShared(id);
  if (!read.ok()) return read.error();
  const uint64_t key = (*read)->ID;
  {
    sync::ReaderLock lock(trees_mu_);
    // A hit needs the same record object, compared by pointer, and the same base scope. The
    // default GetShared makes a new object on each read, so over such a backend this never hits.
    if (auto it = trees_.find(key);
        it != trees_.end() && it->second.read == *read && it->second.base_scope == base_scope) {
      return it->second.user;
    }
  }
  // Clean changes the user, so it works on a copy of the shared record, and with no lock held.
  auto user = std::make_shared<User>(**read);
  if (Error err = user->Clean(base_scope); !err.ok()) return err;
  sync::WriterLock lock(trees_mu_);
  // Keeping the record in the entry also stops its address from being reused by a later record,
  // which the pointer comparison would mistake for this one.
  trees_.insert_or_assign(key, UserWithTree{*read, std::string(base_scope), user});
  return std::shared_ptr<const User>(std::move(user));
}

Result<std::vector<User>> Storage::Gets(std::string_view base_scope) {
  Result<std::vector<User>> list = back_->Gets();
  if (!list.ok()) return list.error();
  for (User& user : *list) {
    // One user whose Clean fails makes the whole list fail.
    if (Error err = user.Clean(base_scope); !err.ok()) return err;
  }
  return list;
}

Error Storage::Update(User& user, const std::vector<std::string>& fields) {
  if (Error err = user.Clean(""); !err.ok()) return err;
  if (Error err = back_->Update(user, fields); !err.ok()) return err;
  const int64_t now = now_();
  sync::WriterLock lock(mux_);
  updated_[user.ID] = now;
  return {};
}

Error Storage::Save(User& user) {
  log::Println("Saving new user:", user.Username);
  if (Error err = user.Clean(""); !err.ok()) return err;
  return back_->Save(user);
}

Error Storage::Delete(const Identifier& id) {
  if (const std::string* name = std::get_if<std::string>(&id)) {
    // Only the id tells whether this is the root user, so the name is looked up before anything is
    // removed.
    Result<User> user = back_->GetBy(id);
    if (!user.ok()) return user.error();
    if (user->ID == kRootUserID) return errors::ErrRootUserDeletion;
    return back_->DeleteByUsername(*name);
  }
  if (const uint64_t* number = std::get_if<uint64_t>(&id)) {
    if (*number == kRootUserID) return errors::ErrRootUserDeletion;
    return back_->DeleteByID(*number);
  }
  return errors::ErrInvalidDataType;
}

int64_t Storage::LastUpdate(uint64_t id) const {
  sync::ReaderLock lock(mux_);
  auto it = updated_.find(id);
  return it == updated_.end() ? 0 : it->second;
}

}  // namespace quenlow::users
