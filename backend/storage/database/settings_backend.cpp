#include "backend/storage/database/settings_backend.h"

#include <string_view>
#include <utility>

#include "backend/errors/errors.h"
#include "backend/storage/database/config.h"
#include "platform/json/json.h"

namespace quenlow::database {
namespace {

constexpr std::string_view kSettingsKey = "settings";
constexpr std::string_view kServerKey = "server";

}  // namespace

std::shared_ptr<const settingsBackend::Decoded> settingsBackend::last() const {
  std::lock_guard lk(mu_);
  return last_;
}

Result<std::shared_ptr<const settings::Settings>> settingsBackend::read() {
  std::shared_ptr<const settings::Settings> out;
  Error err = db_->View(kConfigBucket, kSettingsKey, [&](std::string_view json) -> Error {
    // A decode depends on nothing but the bytes (it starts from a zero record), so equal bytes
    // give the settings decoded last time.
    if (std::shared_ptr<const Decoded> seen = last(); seen && seen->json == json) {
      out = seen->value;
      return {};
    }
    auto fresh = std::make_shared<settings::Settings>();
    if (Error e = json::Decode(json, *fresh); !e.ok()) return e;
    out = fresh;
    auto decoded = std::make_shared<Decoded>(Decoded{std::string(json), std::move(fresh)});
    std::lock_guard lk(mu_);
    last_ = std::move(decoded);
    return {};
  });
  if (Is(err, recordstore::ErrNotFound)) return errors::ErrNotExist;
  if (!err.ok()) return err;
  return out;
}

Error settingsBackend::Get(settings::Settings& out) {
  out = settings::Settings{};
  Result<std::shared_ptr<const settings::Settings>> stored = read();
  if (!stored.ok()) return stored.error();
  out = **stored;
  return {};
}

Result<std::shared_ptr<const settings::Settings>> settingsBackend::GetShared() { return read(); }

Error settingsBackend::GetServer(settings::Server& out) {
  out = settings::Server{};
  out.Port = 8080;
  out.NumImageProcessors = 1;
  return get(*db_, kServerKey, out);
}

Error settingsBackend::Save(const settings::Settings& s) { return save(*db_, kSettingsKey, s); }

Error settingsBackend::SaveServer(const settings::Server& server) {
  return save(*db_, kServerKey, server);
}

}  // namespace quenlow::database
