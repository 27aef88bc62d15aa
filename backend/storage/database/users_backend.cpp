#include "backend/storage/database/users_backend.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>

#include "backend/errors/errors.h"
#include "backend/users/password.h"
#include "platform/json/json.h"

namespace quenlow::database {
namespace {

constexpr size_t kDecodedLimit = 64;
// Identifiers that name no user are never remembered, so only those of stored users count.
constexpr size_t kFreshLimit = 1024;

Error notExist(const Error& err) {
  return Is(err, recordstore::ErrNotFound) ? errors::ErrNotExist : err;
}

}  // namespace

Error usersBackend::DeleteByID(uint64_t id) {
  users::User u;
  u.ID = id;
  return db_->Delete(u);
}

Error usersBackend::DeleteByUsername(std::string_view name) {
  Result<users::User> u = GetBy(users::ByName(std::string(name)));
  if (!u.ok()) return u.error();
  return db_->Delete(*u);
}

Error usersBackend::decode(std::string_view json, std::shared_ptr<const users::User>& out) {
  {
    sync::MutexLock lock(mu_);
    if (auto it = decoded_.find(json); it != decoded_.end()) {
      // A decode depends on nothing but the bytes (it starts from a zero record).
      out = it->second;
      return {};
    }
  }
  auto fresh = std::make_shared<users::User>();
  if (Error err = json::Decode(json, *fresh); !err.ok()) return err;
  out = fresh;
  sync::MutexLock lock(mu_);
  // Old versions of changed records are never asked for again; starting over bounds them.
  if (decoded_.size() >= kDecodedLimit) decoded_.clear();
  decoded_.insert_or_assign(std::string(json), std::move(fresh));
  return {};
}

std::shared_ptr<const users::User> usersBackend::fresh(const users::Identifier& id,
                                                       uint64_t generation) {
  sync::ReaderLock lock(fresh_mu_);
  if (fresh_generation_ != generation) return nullptr;
  auto it = fresh_.find(id);
  return it == fresh_.end() ? nullptr : it->second;
}

void usersBackend::rememberFresh(const users::Identifier& id, uint64_t generation,
                                 std::shared_ptr<const users::User> user) {
  sync::WriterLock lock(fresh_mu_);
  if (generation < fresh_generation_) return;
  if (generation > fresh_generation_ || fresh_.size() >= kFreshLimit) {
    fresh_.clear();
    fresh_generation_ = generation;
  }
  fresh_.insert_or_assign(id, std::move(user));
}

Result<std::shared_ptr<const users::User>> usersBackend::read(const users::Identifier& id) {
  // Taken before the transaction begins: what it reads is at least as new as this generation,
  // so the generation's staying the same later means that what was read is still stored.
  const uint64_t generation = db_->Generation();
  if (std::shared_ptr<const users::User> known = fresh(id, generation)) return known;
  std::shared_ptr<const users::User> u;
  auto use = [&](std::string_view json) { return decode(json, u); };
  Error err;
  if (const std::string* name = std::get_if<std::string>(&id)) {
    err = db_->ViewOne<users::User>("Username", recordstore::Value(*name), use);
  } else if (const uint64_t* n = std::get_if<uint64_t>(&id)) {
    err = db_->ViewOne<users::User>("ID", recordstore::Value(*n), use);
  } else {
    return errors::ErrInvalidDataType;
  }
  if (!err.ok()) return notExist(err);
  rememberFresh(id, generation, u);
  return u;
}

Result<users::User> usersBackend::GetBy(const users::Identifier& id) {
  Result<std::shared_ptr<const users::User>> u = read(id);
  if (!u.ok()) return u.error();
  return **u;
}

Result<std::shared_ptr<const users::User>> usersBackend::GetShared(const users::Identifier& id) {
  return read(id);
}

Result<std::vector<users::User>> usersBackend::Gets() { return db_->All<users::User>(); }

Error usersBackend::Save(users::User& user) {
  Result<std::string> hash = users::HashPwd(user.Password);
  if (!hash.ok()) return hash.error();
  user.Password = std::move(*hash);
  return saveRecord(user);
}

Error usersBackend::saveRecord(users::User& user) {
  Error err = db_->Save(user);
  if (Is(err, recordstore::ErrAlreadyExists)) return errors::ErrExist;
  return err;
}

Error usersBackend::Update(const users::User& user, const std::vector<std::string>& fields) {
  if (fields.empty()) {
    // Saving would store a user that is not there (under a drawn id for 0) past every check of
    // creation. A deletion between this look and the save can still bring the record back.
    if (user.ID == 0) return errors::ErrNotExist;
    if (Result<std::shared_ptr<const users::User>> stored = read(users::ByID(user.ID));
        !stored.ok()) {
      return stored.error();
    }
    users::User whole = user;
    return saveRecord(whole);
  }
  const json::Table<users::User>& table = users::User::JsonTable();
  for (const std::string& field : fields) {
    if (table.Find(field) == nullptr) return Error::New(fmt::format("invalid field: {}", field));
    if (Error err = db_->UpdateField(user, field); !err.ok()) return notExist(err);
  }
  return {};
}

}  // namespace quenlow::database
