// NewStorage: the store aggregate over the four database backends on one open record store.
//
// Thread-safety: call once per database; the result is as thread-safe as its stores.
#pragma once

#include <memory>

#include "backend/storage/recordstore/store.h"
#include "backend/storage/storage.h"
#include "platform/error/error.h"

namespace quenlow::database {

// Builds the users, share, settings and login-method stores over usersBackend, shareBackend,
// settingsBackend and authBackend (which share db), then writes the number 2 under "version" in
// the config bucket. If that write fails (a read-only or broken file) the result is the error and
// no stores. Closing db remains the caller's task.
Result<storage::Storage> NewStorage(std::shared_ptr<recordstore::Store> db);

}  // namespace quenlow::database
