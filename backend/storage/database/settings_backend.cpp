#include "backend/storage/database/settings_backend.h"

#include "backend/storage/database/config.h"

namespace quenlow::database {
namespace {

constexpr std::string_view kSettingsKey = "settings";
constexpr std::string_view kServerKey = "server";

}  // namespace

Error settingsBackend::Get(settings::Settings& out) {
  out = settings::Settings{};
  return get(*db_, kSettingsKey, out);
}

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
