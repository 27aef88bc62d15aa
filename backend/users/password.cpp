#include "backend/users/password.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/random.h"

namespace quenlow::users {
namespace {

constexpr char kFallbackDummyHash[] =
    "$2a$10$7oSTURT6EQZ9AYHOfZfxi.UTOOAj1jYg8fUvkLBBEIEMBXEQ/KBDK";
static_assert((kFallbackDummyHash[4] - '0') * 10 + (kFallbackDummyHash[5] - '0') ==
                  crypto::kBcryptDefaultCost,
              "the fallback dummy hash has the cost of the hashes HashPwd makes");

}  // namespace

Result<std::string> HashPwd(std::string_view password) {
  return crypto::BcryptHash(password, crypto::kBcryptDefaultCost);
}

bool CheckPwd(std::string_view password, std::string_view hash) {
  return crypto::BcryptMatches(hash, password);
}

const std::string& DummyHash() {
  static const std::string hash = [] {
    // What it is a hash of does not matter, since the outcome of the check is never used; a
    // random password keeps anyone from logging in with it should that ever change.
    Result<std::string> secret = crypto::RandomBytes(24);
    Result<std::string> made =
        HashPwd(secret.ok() ? crypto::Base64Encode(*secret) : std::string("unknown user"));
    // Without a random source for the salt, a hash made elsewhere at the same cost (10).
    return made.ok() ? *made : std::string(kFallbackDummyHash);
  }();
  return hash;
}

}  // namespace quenlow::users
