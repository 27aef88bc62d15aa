/*
 * Takes ownership of the four backends and puts each behind its facade.
 */
#include "backend/storage/storage.h"

#include <utility>

namespace quenlow::storage {

Storage FromBackends(std::unique_ptr<users::StorageBackend> users,
                     std::unique_ptr<share::StorageBackend> share,
                     std::unique_ptr<settings::StorageBackend> settings,
                     std::unique_ptr<auth::StorageBackend> auth) {
  Storage s;
  s.Users = users::NewStorage(std::move(users));
  s.Share = share::NewStorage(std::move(share));
  s.Settings = settings::NewStorage(std::move(settings));
  // This comes after s.Users is set; built earlier, the login-method store would be given a null
  // users store.
  s.Auth = auth::NewStorage(std::move(auth), s.Users);
  return s;
}

}  // namespace quenlow::storage
