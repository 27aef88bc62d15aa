#include "backend/users/password.h"

#include "platform/crypto/bcrypt.h"

namespace quenlow::users {

Result<std::string> HashPwd(std::string_view password) {
  return crypto::BcryptHash(password, crypto::kBcryptDefaultCost);
}

bool CheckPwd(std::string_view password, std::string_view hash) {
  return crypto::BcryptMatches(hash, password);
}

}  // namespace quenlow::users
