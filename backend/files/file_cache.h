// FileInfoFaster: file descriptions answered from the stored descriptions of the root path's
// index, refreshed in the background when older than one second.
//
// The first request for a path reads, types and lists it and stores the description in the
// index; every later request is answered from memory without touching the tree, and one that
// finds the description more than one second old starts a reread on a bounded pool of background
// threads (not waited for), so a later request sees the new state. A refresh that finds the path gone drops
// its stored description, so a deleted file is not described as still there.
//
// A stored description does not depend on who stored it: a directory's stored listing holds
// every entry, and each caller gets a private copy adapted to his request (his tree, path and
// token, subtitle paths beside his path, and only the listing entries his checker allows,
// counted over what is kept). Describe hands out the same without copying the entries: they are
// read in place through a ListingView.
//
// The index key of a path is its operating-system path relative to the index root
// (makeIndexPath). A tree without operating-system paths (an in-memory tree) has no such
// location, so its keys carry the tree's identity as well: two such trees never see each other's
// descriptions. Stored descriptions hold their tree, so that identity is never reused while a
// description keyed by it exists.
//
// Thread-safety: FileCache may be used from any number of threads at once. Requests for the same
// path text are serialised by that path's lock; different paths proceed in parallel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/files/file.h"
#include "backend/files/indexing.h"
#include "backend/files/listing_view.h"
#include "backend/files/path_locks.h"
#include "platform/error/error.h"
#include "platform/sync/thread_pool.h"

namespace quenlow::files {

// What FileInfoFaster gives, with a directory's entries left where they are stored. When entries
// is set, info.Listing holds the listing's path and sorting but no items and no counts: entries
// has them. Otherwise info is complete as it is (a file, or a description nobody stores).
struct Description {
  FileInfo info;
  std::optional<ListingView> entries;
};

// Runs a background task, or drops it (destroys it unrun) when it cannot.
using Spawner = std::function<void(std::function<void()>)>;

class FileCache {
 public:
  // Background refreshes run on a pool of this many threads owned by the cache, with at most
  // kMaxQueuedRefreshes waiting; a refresh that finds the queue full is dropped (the stored
  // description stays, and a later request asks again).
  static constexpr unsigned kRefreshThreads = 4;
  static constexpr size_t kMaxQueuedRefreshes = 1024;

  // registry must outlive the cache. spawn runs background refreshes (default: the cache's own
  // bounded pool, whose queued refreshes are dropped and running ones waited for when the cache
  // goes); a task never refers to the cache or the registry, only to what it owns.
  explicit FileCache(IndexRegistry& registry, Spawner spawn = {});
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The description of opts.Path: the permission error when the checker refuses it; the stored
  // description adapted to this request when there is one; else a fresh one stored now; else,
  // when it cannot be stored (it cannot be read), whatever NewFileInfo gives. Stored
  // descriptions never have Content, and a text file in one is "text" whatever opts.Modify says.
  Result<FileInfo> FileInfoFaster(const FileOptions& opts);
  // FileInfoFaster without the copy of a directory's entries. opts.Checker must outlive the
  // entries' view.
  Result<Description> Describe(const FileOptions& opts);

  // Rebuilds the stored description of opts.Path; true when the index holds a fresh one.
  bool refreshFileInfo(const FileOptions& opts);

  // Takes the lock of a path text; it exists only while somebody holds or waits for it.
  [[nodiscard]] PathLocks::Held lockPath(const std::string& path) { return pathLocks_.Lock(path); }

  // How many path texts have a lock now (held or waited for).
  size_t lockedPaths() const { return pathLocks_.size(); }

  // The index key of opts.Path in an index rooted at root.
  static std::string indexKey(const FileOptions& opts, const std::string& root);

 private:
  IndexRegistry& registry_;
  Spawner spawn_;
  PathLocks pathLocks_;
  // The default spawner's pool (null with a spawner of the caller's). Last: it ends first, while
  // everything a running refresh might reach through the cache is still there.
  std::unique_ptr<sync::ThreadPool> refreshPool_;
};

// The process-wide cache, on the process-wide registry (Indexes()). It lives until the process
// ends.
FileCache& DefaultFileCache();

// DefaultFileCache().FileInfoFaster(opts) and DefaultFileCache().Describe(opts).
Result<FileInfo> FileInfoFaster(const FileOptions& opts);
Result<Description> DescribeFaster(const FileOptions& opts);

}  // namespace quenlow::files
