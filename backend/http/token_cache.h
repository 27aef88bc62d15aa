// Remembered session tokens: a client sends the same token with every request, and checking its
// signature and parsing its claims (the whole user record) is most of what a small request
// costs. A token's claims are kept once its signature has been verified under the signing key;
// its times are checked again on every use, so an expired token is refused as before.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/http/auth.h"
#include "platform/error/error.h"
#include "platform/sync/mutex.h"

namespace quenlow::http {

class TokenCache {
 public:
  // At most capacity tokens are kept; when full, the cache starts over.
  explicit TokenCache(size_t capacity = 1024) : capacity_(capacity) {}

  // What parseToken(token, key, now) gives, the claims shared instead of copied. Only tokens
  // whose signature verifies are remembered; entries made under another key are never used.
  Result<std::shared_ptr<const authToken>> Parse(std::string_view token, std::string_view key,
                                                 std::chrono::system_clock::time_point now);

 private:
  std::shared_ptr<const authToken> find(std::string_view token, std::string_view key) const;
  void remember(std::string_view token, std::string_view key,
                std::shared_ptr<const authToken> claims);

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const size_t capacity_;
  mutable sync::SharedMutex mu_;
  // The key every entry was verified under.
  std::string key_ GUARDED_BY(mu_);
  std::unordered_map<std::string, std::shared_ptr<const authToken>, TextHash, std::equal_to<>>
      entries_ GUARDED_BY(mu_);
};

}  // namespace quenlow::http
