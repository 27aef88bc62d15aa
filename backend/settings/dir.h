// Home directories for new users.
//
// Thread-safety: MakeUserDir may be called from any thread; it only reads settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/settings/settings.h"
#include "backend/users/user.h"
#include "platform/error/error.h"

namespace quenlow::settings {

// The scope to give a new user, with its directory created (with every missing parent, mode
// 0777 before the umask) in a file tree rooted at the server root; an existing directory is no
// error. The scope is the user's own scope with Unicode white space (a no-break space
// too) trimmed at both ends; when that is empty and
// settings.Server.CreateUserDir is set, it is UserHomeBasePath joined with the cleaned user name
// (CleanUsername); it is always made absolute and cleaned, so that an empty scope is "/" and ".."
// cannot climb above the root.
//
// Fails with "invalid user for home dir creation" (logged as
// "create user: invalid user for home dir creation: [NAME]") when a home directory is wanted and
// the cleaned name is empty, "-" or "."; and with "failed to create user home dir: [SCOPE]: ..."
// wrapping the file system's error when the directory cannot be made.
Result<std::string> MakeUserDir(const Settings& settings, std::string_view username,
                                std::string_view user_scope, std::string_view server_root);

// MakeUserDir for a new account beside the users already stored. A scope made from the user name
// must not reach another user's files: it may not be the scope of one of existing, lie above it,
// or lie inside it unless that scope holds the whole home base directory as well (as an
// administrator's root does). Such a name is refused with errors::ErrExist (logged as
// "create user: home dir [SCOPE] belongs to user NAME") before anything is created. A scope the
// caller gives is taken as it is: sharing a directory on purpose stays possible.
Result<std::string> MakeUserDir(const Settings& settings, const std::vector<users::User>& existing,
                                std::string_view username, std::string_view user_scope,
                                std::string_view server_root);

// Whether a home directory made from a user name reaches the files of the user with other_scope,
// by the rule above; home_base is UserHomeBasePath. Every path is taken as a clean absolute path.
bool HomeReaches(std::string_view home, std::string_view other_scope, std::string_view home_base);

}  // namespace quenlow::settings
