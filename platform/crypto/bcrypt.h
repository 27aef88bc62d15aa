// bcrypt password hashing over libxcrypt.
//
// Hashes are the usual 60-character texts "$2a$NN$" + 22 salt characters + 31 hash characters.
// Comparison reads the variant, cost and salt from the stored hash, so hashes of any cost in
// [4, 31] and of every one-letter variant of version 2 ("$2a$" to "$2z$") verify: 2a, 2b and 2y
// as libxcrypt computes them, any other letter (2x, 2c, ...) as the standard algorithm (2b).
//
// bcrypt only ever uses the first 72 bytes of a password. Hashing refuses longer passwords
// rather than silently ignoring their tail; comparison uses the first 72 bytes like every other
// implementation, so hashes made elsewhere from long passwords still verify.
//
// Thread-safety: safe from any thread; each call has its own libxcrypt work area.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace quenlow::crypto {

inline constexpr int kBcryptDefaultCost = 10;
inline constexpr int kBcryptMinCost = 4;
inline constexpr int kBcryptMaxCost = 31;
inline constexpr size_t kBcryptMaxPasswordBytes = 72;

// "bcrypt: password length exceeds 72 bytes"
const Error& ErrPasswordTooLong();
// "bcrypt: hashed password is not the hash of the given password"
const Error& ErrMismatchedHashAndPassword();
// "bcrypt: not a bcrypt hash" (wrapped with the reason)
const Error& ErrNotBcryptHash();

// A fresh "$2a$" hash of password at cost with a 16-byte salt from the OS random source.
// Fails with ErrPasswordTooLong beyond 72 bytes, for a cost outside [4, 31], for a password
// holding a NUL byte (the C library would hash only the part before it), and when the random
// source fails.
Result<std::string> BcryptHash(std::string_view password, int cost = kBcryptDefaultCost);

// Success when hash is a bcrypt hash of password; ErrMismatchedHashAndPassword when it is a
// well-formed hash of something else (a password holding a NUL byte never matches); an error
// that Is ErrNotBcryptHash when hash is not a well-formed bcrypt hash; another error only when
// the library fails. The computed hash is compared in constant time.
Error BcryptCompare(std::string_view hash, std::string_view password);

// True exactly when BcryptCompare succeeds: false for mismatches and for anything that is not a
// bcrypt hash (the empty text included).
bool BcryptMatches(std::string_view hash, std::string_view password);

}  // namespace quenlow::crypto
