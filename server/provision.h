// What the server puts into a database: the settings of a new database, the login method the
// settings name, and the first administrator.
//
// Thread-safety: run at start-up (or from the command line), before requests are served.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/auth/auth.h"
#include "backend/settings/settings.h"
#include "backend/storage/storage.h"
#include "platform/error/error.h"

namespace quenlow::server {

// The settings of a new database, not yet stored: a random 64-byte signing key, the
// administrator's name "admin", home directories for users created without a scope, and user
// defaults that let a new user create, rename, modify, delete, share and download (neither
// administrator nor hook commands).
Result<settings::Settings> freshSettings();

// The stored settings in out; ErrNotExist (and out untouched) on a database without them.
Error loadSettings(storage::Storage& store, settings::Settings& out);

// The login method the Auth section names, built from it: the header of the proxy login, the
// command of the hook login, the reCAPTCHA section of the password login when it has a
// secret. Refuses an unknown method name.
Result<std::unique_ptr<auth::Auther>> buildLoginMethod(const settings::Auth& auth);

// Stores settings: the settings record (the store fills its defaults into it), the server
// section, and the login method it names.
Error saveSettings(storage::Storage& store, settings::Settings& settings);

// When the database has no user, stores the administrator (every permission, the whole root)
// with password, or a random one when none is given. Returns the random password drawn (to be
// shown once), or "" when none was drawn or users already existed.
Result<std::string> ensureAdmin(storage::Storage& store, const settings::Settings& settings,
                                const std::optional<std::string>& password);

// A random password of 24 URL-safe characters.
Result<std::string> randomPassword();

}  // namespace quenlow::server
