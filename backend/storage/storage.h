// The store aggregate: the four stores every handler reaches through its request context.
//
// Users is the users store interface, so that the API layer may put its own implementation there
// (for example one that wraps the users store to hand out in-memory file trees); the login-method
// store holds the same users store that Users starts with.
//
// Thread-safety: the aggregate is built once and then only read; each store guards itself and is
// as thread-safe as its backend.
#pragma once

#include <memory>

#include "backend/auth/storage.h"
#include "backend/settings/storage.h"
#include "backend/share/storage.h"
#include "backend/users/storage.h"

namespace quenlow::storage {

struct Storage {
  std::shared_ptr<users::Store> Users;
  std::unique_ptr<share::Storage> Share;
  std::unique_ptr<auth::Storage> Auth;
  std::unique_ptr<settings::Storage> Settings;
};

// The four stores over their backends (none may be null): the users store, the share store, the
// settings store, and the login-method store holding the users store.
Storage FromBackends(std::unique_ptr<users::StorageBackend> users,
                     std::unique_ptr<share::StorageBackend> share,
                     std::unique_ptr<settings::StorageBackend> settings,
                     std::unique_ptr<auth::StorageBackend> auth);

}  // namespace quenlow::storage
