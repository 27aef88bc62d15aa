/*
 * Hashes bytes through an OpenSSL context that a Hasher owns. New prepares the context for one
 * algorithm, Write feeds it and Sum closes it; Digest and HexDigest run that same sequence over a
 * string in memory and over a reader. A failed OpenSSL call becomes an Error through OpenSslError.
 */
#include "platform/crypto/digest.h"

#include <openssl/evp.h>

#include "platform/crypto/hex.h"
#include "platform/crypto/md.h"
#include "platform/crypto/openssl_error.h"

namespace quenlow::crypto {

struct Hasher::Ctx {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
  // Set before the digest is finalized, so even a Sum that fails leaves the Hasher closed to Write
  // and Sum.
  bool finished = false;
};

size_t DigestSize(HashAlgorithm alg) {
  switch (alg) {
    case HashAlgorithm::kMd5:
      return 16;
    case HashAlgorithm::kSha1:
      return 20;
    case HashAlgorithm::kSha256:
      return 32;
    case HashAlgorithm::kSha384:
      return 48;
    case HashAlgorithm::kSha512:
      return 64;
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return 0;
}

// The moves and the destructor are defined here because unique_ptr can delete a Ctx only where
// that type is complete.
Hasher::Hasher(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

Result<Hasher> Hasher::New(HashAlgorithm alg) {
  auto ctx = std::make_unique<Ctx>();
  ctx->md.reset(EVP_MD_CTX_new());
  if (ctx->md == nullptr) return internal::OpenSslError("digest: EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(ctx->md.get(), internal::EvpMd(alg), nullptr) != 1) {
    return internal::OpenSslError("digest: EVP_DigestInit_ex");
  }
  return Hasher(std::move(ctx));
}

Error Hasher::Write(std::string_view data) {
  // ctx_ is null once the Hasher has been moved from. This check precedes the one for empty data,
  // so an empty write after Sum fails too.
  if (ctx_ == nullptr || ctx_->finished) return Error::New("digest: write after Sum");
  if (data.empty()) return {};
  if (EVP_DigestUpdate(ctx_->md.get(), data.data(), data.size()) != 1) {
    return internal::OpenSslError("digest: EVP_DigestUpdate");
  }
  return {};
}

Result<std::string> Hasher::Sum() {
  if (ctx_ == nullptr || ctx_->finished) return Error::New("digest: Sum called twice");
  ctx_->finished = true;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md.get(), out, &len) != 1) {
    return internal::OpenSslError("digest: EVP_DigestFinal_ex");
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

Result<std::string> Digest(HashAlgorithm alg, std::string_view data) {
  Result<Hasher> h = Hasher::New(alg);
  if (!h) return h.error();
  if (Error err = h->Write(data); !err.ok()) return err;
  return h->Sum();
}

Result<std::string> HexDigest(HashAlgorithm alg, io::Reader& src) {
  Result<Hasher> h = Hasher::New(alg);
  if (!h) return h.error();
  if (Result<uint64_t> n = io::Copy(*h, src); !n) return n.error();
  Result<std::string> sum = h->Sum();
  if (!sum) return sum.error();
  return HexEncode(*sum);
}

}  // namespace quenlow::crypto
