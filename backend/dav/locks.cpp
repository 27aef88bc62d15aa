/*
 * Keeps the held write locks in one map keyed by token and decides conflicts by comparing OS paths
 * as text. Lookups take the mutex and drop expired locks before they read, so a lock past its time
 * does not block a caller. Whenever the number of locks may have changed, counted publishes the
 * size, which lets Covering and Allows return early without the mutex.
 */
#include "backend/dav/locks.h"

#include <fmt/format.h>

#include "platform/crypto/random.h"

namespace quenlow::dav {
namespace {

using Clock = std::chrono::steady_clock;

// A path counts as below itself. The character after the root has to be a slash, so /srv/b/c is
// below /srv/b but /srv/bc is not; the root "/" needs its own case because it already ends in that
// slash.
bool isBelow(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return path.starts_with("/");
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::string newToken() {
  unsigned char b[16] = {};
  (void)crypto::FillRandom(b, sizeof b);
  // These two bytes carry the version and variant bits of a random (version 4) UUID: 0xff becomes
  // 0x4f in the first and 0xbf in the second.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  return fmt::format(
      "urn:uuid:{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
      "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
      b[14], b[15]);
}

int64_t grantedSeconds(int64_t asked) {
  // 0, a negative number and 7200 all give 3600; 60 stays 60.
  return asked <= 0 || asked > kMaxLockSeconds ? kMaxLockSeconds : asked;
}

}  // namespace

const Error& ErrLocked() {
  static const Error err = Error::New("the resource is locked");
  return err;
}

bool LockTable::covers(const Lock& l, const std::string& os) {
  return l.root == os || (l.infinite && isBelow(os, l.root));
}

void LockTable::pruneLocked() {
  const Clock::time_point now = Clock::now();
  for (auto it = by_token_.begin(); it != by_token_.end();) {
    it = it->second.expires <= now ? by_token_.erase(it) : std::next(it);
  }
  counted();
}

std::vector<Lock> LockTable::Covering(const std::string& os) {
  if (Empty()) return {};
  sync::MutexLock lock(mu_);
  pruneLocked();
  std::vector<Lock> out;
  for (const auto& [token, l] : by_token_) {
    if (covers(l, os)) out.push_back(l);
  }
  return out;
}

std::vector<Lock> LockTable::Below(const std::string& os) {
  sync::MutexLock lock(mu_);
  pruneLocked();
  std::vector<Lock> out;
  for (const auto& [token, l] : by_token_) {
    if (isBelow(l.root, os)) out.push_back(l);
  }
  return out;
}

bool LockTable::Find(const std::string& token, Lock& out) {
  sync::MutexLock lock(mu_);
  pruneLocked();
  auto it = by_token_.find(token);
  if (it == by_token_.end()) return false;
  out = it->second;
  return true;
}

Result<Lock> LockTable::Take(Lock l) {
  sync::MutexLock lock(mu_);
  pruneLocked();
  for (const auto& [token, held] : by_token_) {
    // Overlap is looked for both ways: a held lock may reach down to the new root, or a new
    // depth-infinity lock on /srv may take in one held on /srv/a. Overlapping locks can stand
    // together if both are shared.
    const bool overlaps = covers(held, l.root) || (l.infinite && isBelow(held.root, l.root));
    if (overlaps && (held.exclusive || l.exclusive)) return ErrLocked();
  }
  l.token = newToken();
  l.timeout_seconds = grantedSeconds(l.timeout_seconds);
  l.expires = Clock::now() + std::chrono::seconds(l.timeout_seconds);
  by_token_[l.token] = l;
  counted();
  return l;
}

Result<Lock> LockTable::Refresh(const std::string& token, const std::string& os,
                                const std::string& user, int64_t timeout_seconds) {
  sync::MutexLock lock(mu_);
  pruneLocked();
  auto it = by_token_.find(token);
  if (it == by_token_.end() || !covers(it->second, os) || it->second.user != user) {
    return Error::New("no such lock");
  }
  it->second.timeout_seconds = grantedSeconds(timeout_seconds);
  // The new time runs from now and replaces what was left of the old one.
  it->second.expires = Clock::now() + std::chrono::seconds(it->second.timeout_seconds);
  return it->second;
}

bool LockTable::Release(const std::string& token, const std::string& os,
                        const std::string& user) {
  sync::MutexLock lock(mu_);
  pruneLocked();
  auto it = by_token_.find(token);
  if (it == by_token_.end() || !covers(it->second, os) || it->second.user != user) return false;
  by_token_.erase(it);
  counted();
  return true;
}

void LockTable::DropBelow(const std::string& os) {
  // No user or token is asked for, and a lock rooted above os stays.
  sync::MutexLock lock(mu_);
  for (auto it = by_token_.begin(); it != by_token_.end();) {
    it = isBelow(it->second.root, os) ? by_token_.erase(it) : std::next(it);
  }
  counted();
}

bool LockTable::Allows(const std::string& os, bool below, const std::string& user,
                       const std::set<std::string>& tokens) {
  if (Empty()) return true;
  sync::MutexLock lock(mu_);
  pruneLocked();
  for (const auto& [token, l] : by_token_) {
    const bool applies = covers(l, os) || (below && isBelow(l.root, os));
    if (applies && (l.user != user || !tokens.contains(token))) return false;
  }
  return true;
}

}  // namespace quenlow::dav
