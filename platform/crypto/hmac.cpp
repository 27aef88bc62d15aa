/*
 * Computes a MAC with OpenSSL's one-shot HMAC call, using the digest method EvpMd picks.
 */
#include "platform/crypto/hmac.h"

#include <openssl/hmac.h>

#include <climits>

#include "platform/crypto/md.h"
#include "platform/crypto/openssl_error.h"

namespace quenlow::crypto {

Result<std::string> Hmac(HashAlgorithm alg, std::string_view key, std::string_view data) {
  // HMAC takes the key length as an int, so a longer key would not survive the cast below.
  if (key.size() > static_cast<size_t>(INT_MAX)) return Error::New("hmac: key too long");
  // OpenSSL reads a null pointer as "no key given" rather than as the empty key.
  static const unsigned char kNoKey = 0;
  const void* key_ptr = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  // An empty view may hold a null pointer too; with length 0 this byte is never read.
  static const unsigned char kNoData = 0;
  const auto* data_ptr =
      data.empty() ? &kNoData : reinterpret_cast<const unsigned char*>(data.data());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(internal::EvpMd(alg), key_ptr, static_cast<int>(key.size()), data_ptr, data.size(), out,
           &len) == nullptr) {
    return internal::OpenSslError("hmac");
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace quenlow::crypto
