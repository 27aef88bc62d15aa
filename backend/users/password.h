// Password hashing for user records and share links.
//
// Hashes are bcrypt texts of the "2a" variant at cost 10; checking accepts any cost and every
// one-letter variant of version 2.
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

// A bcrypt hash of a random password nobody knows, made by HashPwd on first use (so at the cost
// of the hashes HashPwd makes) and the same for the life of the process. A login for a name
// that has no user checks the typed password against it, so that it costs what a wrong password
// costs and its timing does not tell which names exist.
const std::string& DummyHash();

}  // namespace quenlow::users
