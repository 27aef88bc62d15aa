// The previews already made, kept as files in one directory of their own and found again by
// key, so that they survive a restart. The directory is bounded in bytes: when a new preview
// takes it beyond its bound, the least recently used ones are removed first. A preview's use
// time is its file's modification time, so the order survives a restart too.
//
// The most recently used previews are also kept in memory, up to a bound of their own, so that
// a hot one costs no file system call at all; the disk use time is refreshed at most once a
// minute per entry.
//
// Every file is written under a temporary name and renamed into place, so a reader never sees
// half a preview, and temporary files left by an interrupted run are removed on opening.
//
// Thread-safety: safe for concurrent use; the index is kept under one mutex.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::img {

class PreviewCache {
 public:
  // The bytes of one preview, shared with the memory tier.
  using Bytes = std::shared_ptr<const std::string>;

  // Opens (making it when missing, mode 0700) the cache directory dir, bounded by max_bytes,
  // and reads what it holds. Files beyond the bound are removed oldest first. memory_bytes
  // bounds the copies kept in memory (0: none).
  static Result<std::unique_ptr<PreviewCache>> Open(std::string dir, int64_t max_bytes,
                                                    int64_t memory_bytes = 0);

  // The stored bytes under key, marking it as used now; null when absent or unreadable.
  Bytes Find(const std::string& key);

  // Stores bytes under key (replacing what was there), then removes the least recently used
  // entries while the total is beyond the bound. A key must be a valid file name.
  Error Put(const std::string& key, std::string_view bytes);

  // The bytes held now.
  int64_t size();
  const std::string& dir() const { return dir_; }

 private:
  PreviewCache(std::string dir, int64_t max_bytes, int64_t memory_bytes)
      : dir_(std::move(dir)), max_(max_bytes), memory_max_(memory_bytes) {}
  Error load();
  // Needs mu_ held.
  void insertLocked(const std::string& key, int64_t bytes) REQUIRES(mu_);
  void evictLocked() REQUIRES(mu_);
  void dropLocked(const std::string& key) REQUIRES(mu_);
  void rememberLocked(const std::string& key, Bytes bytes) REQUIRES(mu_);
  void forgetLocked(const std::string& key) REQUIRES(mu_);

  struct Entry {
    int64_t bytes = 0;
    std::list<std::string>::iterator use;
    // The copy in memory (null when none) and its place in memory_order_.
    Bytes memory;
    std::list<std::string>::iterator memory_use;
    // When the file's use time was last written, in seconds of the steady clock.
    int64_t touched = 0;
  };

  const std::string dir_;
  const int64_t max_;
  const int64_t memory_max_;
  sync::Mutex mu_;
  // Most recently used first.
  std::list<std::string> order_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);
  int64_t total_ GUARDED_BY(mu_) = 0;
  // Most recently used first, only the entries held in memory.
  std::list<std::string> memory_order_ GUARDED_BY(mu_);
  int64_t memory_total_ GUARDED_BY(mu_) = 0;
  uint64_t next_temp_ GUARDED_BY(mu_) = 0;
};

}  // namespace quenlow::img
