/*
 * Turns a method name into a new record of the matching class by comparing it with the kMethod
 * constants. A further method needs a branch here besides its constant, or its name ends in
 * ErrInvalidAuthMethod.
 */
#include "backend/auth/methods.h"

#include "backend/auth/hook.h"
#include "backend/auth/json.h"
#include "backend/auth/none.h"
#include "backend/auth/proxy.h"
#include "backend/errors/errors.h"

namespace quenlow::auth {

Result<std::unique_ptr<Auther>> NewAuther(std::string_view method) {
  std::unique_ptr<Auther> a;
  if (method == kMethodPassword) {
    a = std::make_unique<JSONAuth>();
  } else if (method == kMethodProxy) {
    a = std::make_unique<ProxyAuth>();
  } else if (method == kMethodHook) {
    a = std::make_unique<HookAuth>();
  } else if (method == kMethodNoAuth) {
    a = std::make_unique<NoAuth>();
  } else {
    return errors::ErrInvalidAuthMethod;
  }
  return a;
}

}  // namespace quenlow::auth
