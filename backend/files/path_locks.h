// One lock per path text, for as long as somebody holds or waits for it.
//
//   PathLocks::Held held = locks.Lock("/docs/a.txt");   // released when held goes
//
// A path's entry is made when the first caller asks for its lock and removed when the last
// holder or waiter lets go, so the table holds only the paths in use at this moment: a stream of
// distinct paths (many of which need not exist) leaves nothing behind.
//
// The table is split into shards by the hash of the path, each under its own short lock, so that
// requests for different paths seldom meet on the table itself.
//
// Thread-safety: safe for concurrent use. A Held belongs to the thread that took it.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/sync/adaptive_mutex.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::files {

class PathLocks {
 private:
  struct Entry {
    // Held for the short time a description is looked up, by many requests for the same file
    // at once: it spins briefly before it sleeps.
    sync::AdaptiveMutex mu;
    // Holders and waiters. Guarded by the shard's lock.
    size_t users = 0;
  };
  struct Shard {
    sync::AdaptiveMutex mu;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries GUARDED_BY(mu);
  };

 public:
  // A path's lock, held. Movable; releasing it removes the path's entry when nobody else uses it.
  class Held {
   public:
    Held(Held&& other) noexcept
        : owner_(other.owner_), shard_(other.shard_), path_(std::move(other.path_)),
          entry_(other.entry_) {
      other.entry_ = nullptr;
    }
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    ~Held();

   private:
    friend class PathLocks;
    Held(PathLocks* owner, Shard* shard, std::string path, Entry* entry)
        : owner_(owner), shard_(shard), path_(std::move(path)), entry_(entry) {}
    PathLocks* owner_;
    Shard* shard_;
    std::string path_;
    Entry* entry_;
  };

  PathLocks() = default;
  PathLocks(const PathLocks&) = delete;
  PathLocks& operator=(const PathLocks&) = delete;

  // Waits for and takes the lock of path.
  [[nodiscard]] Held Lock(const std::string& path);

  // How many paths have an entry now (held or waited for).
  size_t size() const;

 private:
  static constexpr size_t kShards = 16;

  Shard& shardOf(const std::string& path);
  void release(Shard& shard, const std::string& path, Entry* entry);

  mutable std::array<Shard, kShards> shards_;
};

}  // namespace quenlow::files
