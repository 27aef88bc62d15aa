// settingsBackend: the settings StorageBackend on the config bucket, under "settings" and
// "server".
//
// Get reads the stored bytes in every call; it keeps the last decoded settings beside the bytes
// they came from and decodes again only when the bytes differ, so a change saved through any
// handle or process shows on the next Get while an unchanged value costs a compare and a copy.
//
// Thread-safety: every operation is one transaction; the decoded copy is guarded by a mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "backend/settings/storage.h"
#include "backend/storage/recordstore/store.h"

namespace quenlow::database {

class settingsBackend final : public settings::StorageBackend {
 public:
  explicit settingsBackend(std::shared_ptr<recordstore::Store> db) : db_(std::move(db)) {}

  Error Get(settings::Settings& out) override;
  // The settings decoded last time, as long as the stored bytes are the same.
  Result<std::shared_ptr<const settings::Settings>> GetShared() override;
  // Port 8080 and NumImageProcessors 1 unless the stored section says otherwise.
  Error GetServer(settings::Server& out) override;
  Error Save(const settings::Settings& s) override;
  Error SaveServer(const settings::Server& server) override;

 private:
  // Settings decoded over a zero record from exactly json.
  struct Decoded {
    std::string json;
    std::shared_ptr<const settings::Settings> value;
  };

  std::shared_ptr<const Decoded> last() const;
  // The settings stored now, decoded again only when their bytes changed.
  Result<std::shared_ptr<const settings::Settings>> read();

  std::shared_ptr<recordstore::Store> db_;
  mutable std::mutex mu_;
  std::shared_ptr<const Decoded> last_;  // guarded by mu_
};

}  // namespace quenlow::database
