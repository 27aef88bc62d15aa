#include "backend/auth/login.h"

#include <cerrno>

namespace quenlow::auth {

Error Refusal() { return Error::Os(EACCES); }

Result<std::string> readLoginBody(const web::Request& request) {
  if (request.body == nullptr) return Error::New("login request without body");
  std::string body;
  char buf[16 * 1024];
  for (;;) {
    Result<size_t> n = request.body->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return body;
    if (body.size() + *n > kMaxLoginBody) return Error::New("login body too long");
    body.append(buf, *n);
  }
}

}  // namespace quenlow::auth
