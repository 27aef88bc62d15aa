/*
 * Takes the oldest code from the calling thread's OpenSSL queue, words it and drops the rest.
 */
#include "platform/crypto/openssl_error.h"

#include <openssl/err.h>

#include <string>

namespace quenlow::crypto::internal {

Error OpenSslError(std::string_view op) {
  const unsigned long code = ERR_get_error();
  std::string reason = "failed";
  if (code != 0) {
    char buf[256];
    // Longer text is cut to fit and still ends in a NUL.
    ERR_error_string_n(code, buf, sizeof buf);
    reason = buf;
  }
  ERR_clear_error();
  return Error::New(std::string(op) + ": " + reason);
}

}  // namespace quenlow::crypto::internal
