#include "platform/crypto/random.h"

#include <sys/random.h>

#include <cerrno>

namespace quenlow::crypto {

Error FillRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  // getrandom may return fewer bytes than asked for large requests or when a signal arrives.
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::Os(errno, "getrandom");
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (Error err = FillRandom(out.data(), out.size()); !err.ok()) return err;
  return out;
}

}  // namespace quenlow::crypto
