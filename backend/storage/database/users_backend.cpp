#include "backend/storage/database/users_backend.h"

#include <fmt/format.h>

#include <variant>

#include "backend/errors/errors.h"
#include "backend/users/password.h"

namespace quenlow::database {
namespace {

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

Result<users::User> usersBackend::GetBy(const users::Identifier& id) {
  users::User u;
  Error err;
  if (const std::string* name = std::get_if<std::string>(&id)) {
    err = db_->One("Username", recordstore::Value(*name), u);
  } else if (const uint64_t* n = std::get_if<uint64_t>(&id)) {
    err = db_->One("ID", recordstore::Value(*n), u);
  } else {
    return errors::ErrInvalidDataType;
  }
  if (err) return notExist(err);
  return u;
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
    users::User whole = user;
    return saveRecord(whole);
  }
  const json::Table<users::User>& table = users::User::JsonTable();
  for (const std::string& field : fields) {
    if (table.Find(field) == nullptr) return Error::New(fmt::format("invalid field: {}", field));
    if (Error err = db_->UpdateField(user, field)) return err;
  }
  return {};
}

}  // namespace quenlow::database
