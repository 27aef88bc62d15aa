// settingsBackend: the settings StorageBackend on the config bucket, under "settings" and
// "server".
//
// Thread-safety: no state but the shared handle; every operation is one transaction.
#pragma once

#include <memory>

#include "backend/settings/storage.h"
#include "backend/storage/recordstore/store.h"

namespace quenlow::database {

class settingsBackend final : public settings::StorageBackend {
 public:
  explicit settingsBackend(std::shared_ptr<recordstore::Store> db) : db_(std::move(db)) {}

  Error Get(settings::Settings& out) override;
  // Port 8080 and NumImageProcessors 1 unless the stored section says otherwise.
  Error GetServer(settings::Server& out) override;
  Error Save(const settings::Settings& s) override;
  Error SaveServer(const settings::Server& server) override;

 private:
  std::shared_ptr<recordstore::Store> db_;
};

}  // namespace quenlow::database
