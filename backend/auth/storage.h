// The login-method store: the facade through which the configured login method is read by its
// method name and saved.
//
// Thread-safety: Storage has no state of its own besides what it holds and is as thread-safe as
// its backend.
#pragma once

#include <memory>
#include <string_view>

#include "backend/auth/auth.h"
#include "backend/users/storage.h"
#include "platform/error/error.h"

namespace quenlow::auth {

// How the login method is kept; backend/storage/database implements it on the database file.
//
// Thread-safety: implementations must allow concurrent calls.
class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // Replaces out with a fresh record of the kind the method name selects (NewAuther), filled
  // from the stored record, and returns the error of reading it. The stored record does not say
  // which kind it was written for; keys of another kind are ignored. An unknown name gives
  // errors::ErrInvalidAuthMethod and a null out; when nothing is stored, out is the empty record
  // of the named kind and the error errors::ErrNotExist.
  virtual Error Get(std::string_view method, std::unique_ptr<Auther>& out) = 0;
  // Stores the method's record, replacing what was stored.
  virtual Error Save(const Auther& auther) = 0;
};

class Storage {
 public:
  // back must not be null. users is held for the login methods' callers; the store's own
  // operations do not use it.
  Storage(std::unique_ptr<StorageBackend> back, std::shared_ptr<users::Store> users);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Both pass straight through to the backend.
  Error Get(std::string_view method, std::unique_ptr<Auther>& out);
  Error Save(const Auther& auther);

  const std::shared_ptr<users::Store>& users() const { return users_; }

 private:
  const std::unique_ptr<StorageBackend> back_;
  const std::shared_ptr<users::Store> users_;
};

// A login-method store over back, holding the users store.
std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back,
                                    std::shared_ptr<users::Store> users);

}  // namespace quenlow::auth
