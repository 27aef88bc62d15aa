// Bringing the directory entries of an index in step with the disk, in place: one directory or
// a whole tree (single names that changed: name_sync.h).
//
// Each directory is read and stored by itself (Index::putDirectory), so a search never waits for
// more than one directory's write, and no second copy of the index is ever built. A read that
// lost a race with another writer of the same entry is made again (see Index::changeSeq), so what
// is stored last is the newest read. A directory found gone has its entries removed with
// everything below it; subdirectories that left a listing are removed the same way.
//
// Thread-safety: any number of threads may sync one index at once; the index guards itself.
// A DirectoryWatches given is called from those threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/files/indexing.h"
#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::files {

// What a pass over a tree found.
struct IndexPass {
  int64_t dirs = 0;        // directories below the start (the start not counted)
  int64_t files = 0;       // entries that are not directories, named in Files
  int64_t skipped = 0;     // names left out because they contain ";"
  int64_t unreadable = 0;  // directories that could not be opened
  std::chrono::nanoseconds elapsed{0};
};

// The watches of a tree's directories, kept by whoever watches it (the watcher). Each
// directory is watched, read, stored and its removed subdirectories unwatched under visitLock(),
// one directory at a time, so that the watches follow the entries; the calls below are made with
// it held. An implementation's own state is GUARDED_BY(visitLock()).
class DirectoryWatches {
 public:
  virtual ~DirectoryWatches() = default;
  sync::Mutex& visitLock() const RETURN_CAPABILITY(visit_mu_) { return visit_mu_; }
  // key's directory is about to be read: a change after the read must be reported.
  virtual void watch(const std::string& key) REQUIRES(visit_mu_) = 0;
  // The entries of keys were removed: their directories are gone or have left the tree.
  virtual void unwatch(const std::vector<std::string>& keys) REQUIRES(visit_mu_) = 0;

 private:
  mutable sync::Mutex visit_mu_;
};

// Reads the directory of key again, then every subdirectory that is new to the index (with
// everything below it). Fails only when key is the root and cannot be read; a gone directory
// loses its entries.
Error syncDirectory(Index& index, const std::string& key, DirectoryWatches* watches = nullptr);

// Reads every directory from key down with threads workers (0: one per hardware thread; one
// when watches are given, whose lock makes the reads one at a time anyway).
// Fails, changing nothing, when the directory of key cannot be opened.
Result<IndexPass> syncTree(Index& index, const std::string& key, unsigned threads,
                           DirectoryWatches* watches = nullptr);

}  // namespace quenlow::files
