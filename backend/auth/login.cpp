/*
 * Supplies the refusal and the body reading that login methods share; unreadableBody hides every
 * read error except the size limit behind Refusal.
 */
#include "backend/auth/login.h"

#include <cerrno>

#include "platform/web/body.h"

namespace quenlow::auth {

Error Refusal() { return Error::Os(EACCES); }

Error unreadableBody(const Error& err) {
  return Is(err, web::ErrBodyTooLarge) ? web::ErrBodyTooLarge : Refusal();
}

Result<std::string> readLoginBody(const web::Request& request) {
  if (request.body == nullptr) return Error::New("login request without body");
  return web::ReadBody(request, kMaxLoginBody);
}

}  // namespace quenlow::auth
