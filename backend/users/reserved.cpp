/*
 * Matches names byte for byte against the single reserved one; the refusal prints the name through
 * {:?}, which quotes and escapes it.
 */
#include "backend/users/reserved.h"

#include <fmt/format.h>

namespace quenlow::users {

bool IsReservedUsername(std::string_view name) { return name == kPublicUsername; }

Error ErrReservedUsername(std::string_view name) {
  return Error::New(fmt::format("the user name {:?} is reserved", name));
}

Error CheckNewUsername(std::string_view name) {
  if (IsReservedUsername(name)) return ErrReservedUsername(name);
  return {};
}

}  // namespace quenlow::users
