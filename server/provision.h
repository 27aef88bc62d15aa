// What `quenlow serve` puts into a database before serving: the settings of a new database, the
// configured login method and the first administrator.
//
// Thread-safety: run once at start-up, before requests are served.
#pragma once

#include <optional>
#include <string>

#include "backend/settings/settings.h"
#include "backend/storage/storage.h"
#include "platform/error/error.h"

namespace quenlow::server {

// The stored settings in out; on a database without settings, a fresh record instead (a random
// 64-byte signing key, home directories for new users) and true. Nothing is saved here.
Result<bool> loadSettings(storage::Storage& store, settings::Settings& out);

// Saves the login method that settings name (Auth.Method) through the login-method store, built
// from the Auth section: the header of the proxy login, the command of the hook login, the
// reCAPTCHA section of the password login when it has a secret.
Error saveLoginMethod(storage::Storage& store, const settings::Settings& settings);

// When the database has no user, stores the administrator "admin" (every permission, the whole
// root) with password, or a random one when none is given. Returns the random password drawn
// (to be shown once), or "" when none was drawn or users already existed.
Result<std::string> ensureAdmin(storage::Storage& store, const settings::Settings& settings,
                                const std::optional<std::string>& password);

// A random password of 24 URL-safe characters.
Result<std::string> randomPassword();

}  // namespace quenlow::server
