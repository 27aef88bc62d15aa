// The share store: the facade through which share links are read and changed.
//
// Links are purged as they are read: a link whose Expire is set and not later than the current
// second is deleted from the backend and left out of every answer (GetByHash reports it as
// errors::ErrNotExist). Links with Expire 0 never expire.
//
// Thread-safety: Storage has no state of its own and is as thread-safe as its backend. Two
// readers purging the same link at once are both satisfied, because deleting a link that is
// already gone succeeds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "backend/share/link.h"
#include "platform/error/error.h"

namespace quenlow::share {

// How links are kept; backend/storage/database implements it on the database file.
//
// Thread-safety: implementations must allow concurrent calls.
class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // Every link in ascending byte order of Hash; an empty list when there are none.
  virtual Result<std::vector<Link>> All() = 0;
  // Removes the link with this hash; success when there is none.
  virtual Error Delete(std::string_view hash) = 0;
  // The links of this user in hash order; errors::ErrNotExist when he has none.
  virtual Result<std::vector<Link>> FindByUserID(uint64_t id) = 0;
  // errors::ErrNotExist when no link has the hash.
  virtual Result<Link> GetByHash(std::string_view hash) = 0;
  // The first link in hash order on path for the user with Expire 0; errors::ErrNotExist when
  // none.
  virtual Result<Link> GetPermanent(std::string_view path, uint64_t id) = 0;
  // The links on path for the user in hash order; errors::ErrNotExist when none.
  virtual Result<std::vector<Link>> Gets(std::string_view path, uint64_t id) = 0;
  // Stores the link under its hash, replacing any link with the same hash.
  virtual Error Save(const Link& link) = 0;
};

// The Unix time in whole seconds, for expiry. Tests replace it.
using Clock = std::function<int64_t()>;
int64_t UnixNow();

// Whether link has expired at the Unix time now (a link expiring this very second has).
bool Expired(const Link& link, int64_t now);

class Storage {
 public:
  // back must not be null.
  explicit Storage(std::unique_ptr<StorageBackend> back, Clock now = UnixNow);
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The backend's answers without expired links, which are deleted on the way (each once, in
  // order); a failed deletion aborts the read with its error, leaving the links deleted before it
  // deleted. Backend errors, errors::ErrNotExist among them, are returned unchanged.
  Result<std::vector<Link>> All();
  Result<std::vector<Link>> FindByUserID(uint64_t id);
  Result<std::vector<Link>> Gets(std::string_view path, uint64_t id);

  // The link with this hash; an expired one is deleted and reported as errors::ErrNotExist (or
  // as the deletion's error when that fails).
  Result<Link> GetByHash(std::string_view hash);

  // These pass straight through; GetPermanent does not look at expiry.
  Result<Link> GetPermanent(std::string_view path, uint64_t id);
  Error Save(const Link& link);
  Error Delete(std::string_view hash);

 private:
  Result<std::vector<Link>> purge(Result<std::vector<Link>> links);

  const std::unique_ptr<StorageBackend> back_;
  const Clock now_;
};

// A share store over back.
std::unique_ptr<Storage> NewStorage(std::unique_ptr<StorageBackend> back);

}  // namespace quenlow::share
