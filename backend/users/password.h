// Password hashing for user records and share links.
//
// Hashes are bcrypt texts of the "2a" variant at cost 10; checking accepts any cost and the
// 2a, 2b and 2y variants, since they name one algorithm.
//
// Thread-safety: both functions may be called from any thread at once.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::users {

// A fresh 60-character bcrypt hash of password with a 16-byte salt from the OS random source.
// A password longer than 72 bytes is refused with "bcrypt: password length exceeds 72 bytes"
// rather than having its tail silently ignored.
Result<std::string> HashPwd(std::string_view password);

// True exactly when hash is a bcrypt hash of password; false for anything that is not a bcrypt
// hash, the empty text included.
bool CheckPwd(std::string_view password, std::string_view hash);

}  // namespace quenlow::users
