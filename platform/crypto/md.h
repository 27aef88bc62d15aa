// The OpenSSL message-digest method of each HashAlgorithm. Internal to this package.
//
// Thread-safety: returns OpenSSL's built-in constant method tables; safe from any thread.
#pragma once

#include <openssl/evp.h>

#include "platform/crypto/digest.h"

namespace quenlow::crypto::internal {

const EVP_MD* EvpMd(HashAlgorithm alg);

}  // namespace quenlow::crypto::internal
