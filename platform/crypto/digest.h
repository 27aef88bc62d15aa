// Message digests (MD5, SHA-1, SHA-256, SHA-384, SHA-512) over OpenSSL, one-shot or streaming.
//
// MD5 and SHA-1 are here for file checksums that clients compare with, not for security.
//
// Thread-safety: the free functions are safe from any thread. A Hasher is a single stream's
// state: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/io/io.h"

namespace quenlow::crypto {

enum class HashAlgorithm { kMd5, kSha1, kSha256, kSha384, kSha512 };

// The digest length in bytes (16, 20, 32, 48, 64).
size_t DigestSize(HashAlgorithm alg);

// A running digest. Bytes written to it are hashed as they come, so a stream of any length is
// hashed in bounded memory (io::Copy(hasher, reader)). Once Sum has been called the Hasher is
// finished and further writes fail.
class Hasher final : public io::Writer {
 public:
  static Result<Hasher> New(HashAlgorithm alg);

  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher() override;

  Error Write(std::string_view data) override;
  // The raw digest of everything written.
  Result<std::string> Sum();

 private:
  struct Ctx;
  explicit Hasher(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

// The raw digest of data.
Result<std::string> Digest(HashAlgorithm alg, std::string_view data);

// The lower-case hexadecimal digest of everything src yields until its end; read errors are
// returned as they are.
Result<std::string> HexDigest(HashAlgorithm alg, io::Reader& src);

}  // namespace quenlow::crypto
