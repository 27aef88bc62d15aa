// The config bucket: single values (the settings, the server section, the login method and the
// layout version) stored as JSON under a key name.
//
// Thread-safety: as the record store; both functions may run on any thread at once.
#pragma once

#include <string_view>

#include "backend/errors/errors.h"
#include "backend/storage/recordstore/store.h"
#include "platform/error/error.h"

namespace quenlow::database {

inline constexpr std::string_view kConfigBucket = "config";

// Decodes the value stored under key onto out (members the value does not name keep what out
// held). A missing bucket or key gives errors::ErrNotExist; other errors (a value that does not
// decode, a failure of the file) are returned unchanged.
template <typename T>
Error get(recordstore::Store& db, std::string_view key, T& out) {
  Error err = db.Get(kConfigBucket, key, out);
  if (Is(err, recordstore::ErrNotFound)) return errors::ErrNotExist;
  return err;
}

// Stores value's JSON under key, replacing what was there. Errors are returned unchanged.
template <typename T>
Error save(recordstore::Store& db, std::string_view key, const T& value) {
  return db.Set(kConfigBucket, key, value);
}

}  // namespace quenlow::database
