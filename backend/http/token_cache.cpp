/*
 * Answers repeated tokens from a map filled by earlier successful parses and hands everything else
 * to parseToken. The parse runs between the two locked helpers, outside the lock, so two threads
 * missing on one token may both parse it; the later insert replaces the earlier.
 */
#include "backend/http/token_cache.h"

#include <mutex>
#include <utility>

namespace quenlow::http {

Result<std::shared_ptr<const authToken>> TokenCache::Parse(
    std::string_view token, std::string_view key, std::chrono::system_clock::time_point now) {
  if (std::shared_ptr<const authToken> known = find(token, key)) {
    if (Error err = known->Valid(now); !err.ok()) return err;
    return known;
  }
  Result<authToken> parsed = parseToken(token, key, now);
  if (!parsed.ok()) return parsed.error();
  auto claims = std::make_shared<const authToken>(std::move(*parsed));
  remember(token, key, claims);
  return claims;
}

std::shared_ptr<const authToken> TokenCache::find(std::string_view token,
                                                  std::string_view key) const {
  sync::ReaderLock lock(mu_);
  if (key != key_) return nullptr;
  auto it = entries_.find(token);
  return it == entries_.end() ? nullptr : it->second;
}

void TokenCache::remember(std::string_view token, std::string_view key,
                          std::shared_ptr<const authToken> claims) {
  sync::WriterLock lock(mu_);
  // Emptying the map on a key change keeps every entry under key_. With capacity 4, a fifth token
  // clears four and leaves one.
  if (key != key_ || entries_.size() >= capacity_) {
    entries_.clear();
    key_.assign(key);
  }
  entries_.insert_or_assign(std::string(token), std::move(claims));
}

}  // namespace quenlow::http
