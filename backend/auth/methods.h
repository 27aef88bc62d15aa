// The table of login methods by name.
//
// Thread-safety: pure functions.
#pragma once

#include <memory>
#include <string_view>

#include "backend/auth/auth.h"
#include "platform/error/error.h"

namespace quenlow::auth {

inline constexpr std::string_view kMethodPassword = "password";  // JSONAuth
inline constexpr std::string_view kMethodProxy = "proxy";        // ProxyAuth
inline constexpr std::string_view kMethodHook = "hook";          // HookAuth
inline constexpr std::string_view kMethodNoAuth = "noauth";      // NoAuth

// A fresh, empty record of the kind the method name selects (exact, case-sensitive names);
// errors::ErrInvalidAuthMethod for any other name.
Result<std::unique_ptr<Auther>> NewAuther(std::string_view method);

}  // namespace quenlow::auth
