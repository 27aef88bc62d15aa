// settingsBackend: the settings StorageBackend on the config bucket, under "settings" and
// "server".
//
// Get keeps the last decoded settings beside the bytes they came from and the database's
// Generation when they were read. While the generation is unchanged nothing was committed, and
// Get answers from memory without a transaction; after a commit (of anything, through any
// handle) it reads the stored bytes again and decodes them only when they differ. So a saved
// change shows on the next Get, while an unchanged value costs an atomic load (and, for Get, a
// copy).
//
// Thread-safety: every read of the file is one transaction; the decoded copy is guarded by a
// reader/writer lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backend/settings/storage.h"
#include "backend/storage/recordstore/store.h"
#include "platform/sync/mutex.h"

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
  // Settings decoded over a zero record from exactly json, which was stored when the database
  // had been at generation (or later).
  struct Decoded {
    std::string json;
    std::shared_ptr<const settings::Settings> value;
    uint64_t generation = 0;
  };

  std::shared_ptr<const Decoded> last() const EXCLUDES(mu_);
  void remember(std::shared_ptr<const Decoded> decoded) EXCLUDES(mu_);
  // The settings stored now: the remembered ones while nothing was committed since they were
  // read, else read again and decoded only when their bytes changed.
  Result<std::shared_ptr<const settings::Settings>> read();

  std::shared_ptr<recordstore::Store> db_;
  mutable sync::SharedMutex mu_;
  std::shared_ptr<const Decoded> last_ GUARDED_BY(mu_);
};

}  // namespace quenlow::database
