// The settings store: the facade through which the global settings and the server section are
// read and saved.
//
// Saving fills in defaults (user locale "en", view mode "normal", empty lists and maps for absent
// ones, and an empty command list for each of the ten hook keys "before_"/"after_" + "save",
// "copy", "rename", "upload", "delete") and refuses settings without a signing key. Reading
// reports "/users" for an empty home base path without writing it back.
//
// Thread-safety: Storage is as thread-safe as its backend; the little it remembers for Shared is
// guarded by its own reader/writer lock, which the requests take shared while the settings stay
// the same.
#pragma once

#include <memory>

#include "backend/settings/settings.h"
#include "platform/error/error.h"
#include "platform/sync/mutex.h"

namespace quenlow::settings {

// How the settings are kept; backend/storage/database implements it on the database file.
//
// Thread-safety: implementations must allow concurrent calls.
class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // Replaces out with the stored settings (read over a record with every field zero) and returns
  // the error of reading them: errors::ErrNotExist when none were ever saved.
  virtual Error Get(Settings& out) = 0;
  // Replaces out with the stored server section, read over a record with Port 8080,
  // NumImageProcessors 1 and every other field zero, and returns the error of reading it: on
  // errors::ErrNotExist out holds those defaults.
  virtual Error GetServer(Server& out) = 0;
  virtual Error Save(const Settings& settings) = 0;
  virtual Error SaveServer(const Server& server) = 0;

  // What Get gives, shared and never changed. A backend that remembers what it read may return
  // the same object as long as the stored settings stay the same; this one copies Get's result.
  virtual Result<std::shared_ptr<const Settings>> GetShared();
};

class Storage {
 public:
  // back must not be null.
  explicit Storage(std::unique_ptr<StorageBackend> back);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The stored settings, with "/users" for an empty Server.UserHomeBasePath; no settings on
  // error.
  Result<Settings> Get();
  // The same, shared and never changed: while the stored settings stay the same, every call
  // gives the same object (each request reads them, and copying them is most of the cost).
  Result<std::shared_ptr<const Settings>> Shared() EXCLUDES(mu_);

  // Refuses settings whose Auth.Key is empty with errors::ErrEmptyKey, changing and storing
  // nothing. Otherwise fills the defaults into settings (the caller sees them even when the
  // backend then fails) and stores it.
  Error Save(Settings& settings);

  // Passes through: out and the error together, as the backend gives them (the defaults with
  // errors::ErrNotExist when no server section was ever saved).
  Error GetServer(Server& out);

  // Cleans server in place (one trailing "/" of BaseURL removed), then stores it.
  Error SaveServer(Server& server);

 private:
  const std::unique_ptr<StorageBackend> back_;
  // The backend's last shared settings and what Shared made of them.
  sync::SharedMutex mu_;
  std::shared_ptr<const Settings> read_ GUARDED_BY(mu_);
  std::shared_ptr<const Settings> given_ GUARDED_BY(mu_);
};

// A settings store over back.
std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back);

}  // namespace quenlow::settings
