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
  sync::ReaderLock lock(mu_);
  return last_;
}

void settingsBackend::remember(std::shared_ptr<const Decoded> decoded) {
  sync::WriterLock lock(mu_);
  // Of two readers that raced, the one that read at the later generation stays.
  if (!last_ || last_->generation <= decoded->generation) last_ = std::move(decoded);
}

Result<std::shared_ptr<const settings::Settings>> settingsBackend::read() {
  // Taken before the transaction begins: what it reads is at least as new as this generation,
  // so the generation's staying the same later means that what was read is still stored.
  const uint64_t generation = db_->Generation();
  std::shared_ptr<const Decoded> seen = last();
  if (seen && seen->generation == generation) return seen->value;
  std::shared_ptr<const settings::Settings> out;
  Error err = db_->View(kConfigBucket, kSettingsKey, [&](std::string_view json) -> Error {
    // A decode depends on nothing but the bytes (it starts from a zero record), so equal bytes
    // give the settings decoded last time.
    if (seen && seen->json == json) {
      out = seen->value;
    } else {
      auto fresh = std::make_shared<settings::Settings>();
      if (Error e = json::Decode(json, *fresh); !e.ok()) return e;
      out = std::move(fresh);
    }
    remember(std::make_shared<Decoded>(Decoded{std::string(json), out, generation}));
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
