/*
 * Puts the four backends on one shared record store and hands them out as a single aggregate once
 * the version number is written.
 */
#include "backend/storage/database/storage.h"

#include "backend/storage/database/auth_backend.h"
#include "backend/storage/database/config.h"
#include "backend/storage/database/settings_backend.h"
#include "backend/storage/database/share_backend.h"
#include "backend/storage/database/users_backend.h"

namespace quenlow::database {
namespace {

constexpr std::string_view kVersionKey = "version";
constexpr int kVersion = 2;

}  // namespace

Result<storage::Storage> NewStorage(std::shared_ptr<recordstore::Store> db) {
  storage::Storage s = storage::FromBackends(
      std::make_unique<usersBackend>(db), std::make_unique<shareBackend>(db),
      std::make_unique<settingsBackend>(db), std::make_unique<authBackend>(db));
  // Runs on every call without first reading a stored version; on failure s is destroyed together
  // with its backends.
  if (Error err = save(*db, kVersionKey, kVersion); !err.ok()) return err;
  return s;
}

}  // namespace quenlow::database
