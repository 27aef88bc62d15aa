/*
 * Turns a login method's name into an error, never a success.
 */
#include "backend/auth/not_built.h"

#include <string>

namespace quenlow::auth {

Error NotBuilt(std::string_view method) {
  return Error::New(std::string(method) + " login is not built");
}

}  // namespace quenlow::auth
