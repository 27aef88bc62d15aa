// authBackend: the login-method StorageBackend on the config bucket, under "auther". The stored
// value is the method's own record without its kind, so reading it with another method name
// keeps only the keys the two kinds share.
//
// Thread-safety: no state but the shared handle; every operation is one transaction.
#pragma once

#include <memory>
#include <string_view>

#include "backend/auth/storage.h"
#include "backend/storage/recordstore/store.h"

namespace quenlow::database {

class authBackend final : public auth::StorageBackend {
 public:
  explicit authBackend(std::shared_ptr<recordstore::Store> db) : db_(std::move(db)) {}

  Error Get(std::string_view method, std::unique_ptr<auth::Auther>& out) override;
  Error Save(const auth::Auther& auther) override;

 private:
  std::shared_ptr<recordstore::Store> db_;
};

}  // namespace quenlow::database
