/*
 * Initializes OpenSSL without registering its exit handler.
 */
#include "platform/crypto/process_init.h"

#include <openssl/crypto.h>

namespace quenlow::crypto {

void KeepStateUntilExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace quenlow::crypto
