// User names the system keeps for itself.
//
// "publicUser" is the account that acts for share visitors: share links are stored under its id
// and public access reads it by name. Whoever held an account of that name would own every link
// and read its token, so no person may take the name (sign-up, creation, renaming) and the
// account, once made, is never given a password anybody knows.
//
// Thread-safety: plain functions on immutable values.
#pragma once

#include <string_view>

#include "platform/error/error.h"

namespace quenlow::users {

// The user name of the account that acts for share visitors.
inline constexpr char kPublicUsername[] = "publicUser";

// Whether name is kept for the system (compared exactly, as lookups by name compare it).
bool IsReservedUsername(std::string_view name);

// The refusal of a reserved name: `the user name "publicUser" is reserved`.
Error ErrReservedUsername(std::string_view name);

// Success for a name a person may take; ErrReservedUsername for a reserved one.
Error CheckNewUsername(std::string_view name);

}  // namespace quenlow::users
