/*
 * Sits between callers and a storage backend, filling in defaults on save and one more on read.
 * Save rejects a missing key first, then completes the caller's record and stores it. Shared asks
 * the backend on every call but gives out its previous answer when the backend returns the same
 * object again.
 */
#include "backend/settings/storage.h"

#include <string>
#include <utility>
#include <vector>

#include "backend/errors/errors.h"

namespace quenlow::settings {
namespace {

constexpr const char* kHookEvents[] = {"save", "copy", "rename", "upload", "delete"};
constexpr const char* kDefaultHomeBasePath = "/users";

// Treats an empty string or an absent list as unset, so an empty locale cannot be stored, while a
// list that is present but empty is kept.
void fillSaveDefaults(Settings& s) {
  UserDefaults& defaults = s.UserDefaults;
  if (defaults.Locale.empty()) defaults.Locale = "en";
  if (!defaults.Commands) defaults.Commands.emplace();
  if (defaults.ViewMode.empty()) defaults.ViewMode = "normal";
  if (!s.Rules) s.Rules.emplace();
  if (!s.Shell) s.Shell.emplace();
  if (!s.Commands) s.Commands.emplace();
  for (const char* event : kHookEvents) {
    // try_emplace leaves an existing entry, empty or not, alone.
    s.Commands->try_emplace(std::string("before_") + event, std::vector<std::string>{});
    s.Commands->try_emplace(std::string("after_") + event, std::vector<std::string>{});
  }
}

}  // namespace

Storage::Storage(std::unique_ptr<StorageBackend> back) : back_(std::move(back)) {}

std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back) {
  return std::make_unique<Storage>(std::move(back));
}

Result<std::shared_ptr<const Settings>> StorageBackend::GetShared() {
  auto s = std::make_shared<Settings>();
  if (Error err = Get(*s); !err.ok()) return err;
  return std::shared_ptr<const Settings>(std::move(s));
}

Result<Settings> Storage::Get() {
  Settings s;
  if (Error err = back_->Get(s); !err.ok()) return err;
  if (s.Server.UserHomeBasePath.empty()) s.Server.UserHomeBasePath = kDefaultHomeBasePath;
  return s;
}

Result<std::shared_ptr<const Settings>> Storage::Shared() {
  Result<std::shared_ptr<const Settings>> read = back_->GetShared();
  if (!read.ok()) return read.error();
  {
    sync::ReaderLock lock(mu_);
    // The same pointer stands for unchanged settings. Holding read_ keeps that object alive, so
    // its address cannot be reused by a newer one.
    if (*read == read_) return given_;
  }
  std::shared_ptr<const Settings> given = *read;
  // The shared object must not change, so the default goes into a copy; with a path set, the
  // backend's own object is given out.
  if (given->Server.UserHomeBasePath.empty()) {
    auto adjusted = std::make_shared<Settings>(*given);
    adjusted->Server.UserHomeBasePath = kDefaultHomeBasePath;
    given = std::move(adjusted);
  }
  sync::WriterLock lock(mu_);
  // Another caller may have made its own copy of the same read meanwhile; the first one stays.
  if (*read != read_) {
    read_ = std::move(*read);
    given_ = std::move(given);
  }
  return given_;
}

Error Storage::Save(Settings& s) {
  // Checked before the defaults are filled in, so a refused record stays as the caller passed it.
  if (s.Auth.Key.empty()) return errors::ErrEmptyKey;
  fillSaveDefaults(s);
  return back_->Save(s);
}

Error Storage::GetServer(Server& out) { return back_->GetServer(out); }

Error Storage::SaveServer(Server& server) {
  server.Clean();
  return back_->SaveServer(server);
}

}  // namespace quenlow::settings
