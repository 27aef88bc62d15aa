/*
 * Maps each algorithm to a method table that OpenSSL owns, so callers must not free it.
 */
#include "platform/crypto/md.h"

namespace quenlow::crypto::internal {

const EVP_MD* EvpMd(HashAlgorithm alg) {
  switch (alg) {
    case HashAlgorithm::kMd5:
      return EVP_md5();
    case HashAlgorithm::kSha1:
      return EVP_sha1();
    case HashAlgorithm::kSha256:
      return EVP_sha256();
    case HashAlgorithm::kSha384:
      return EVP_sha384();
    case HashAlgorithm::kSha512:
      return EVP_sha512();
  }
  // Only a value outside the enum gets here, and it gets a usable method instead of null.
  return EVP_sha256();
}

}  // namespace quenlow::crypto::internal
