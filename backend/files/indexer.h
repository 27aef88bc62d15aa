// The indexer: passes over the tree under an index's Root, which search needs to find anything,
// for trees whose changes are not reported (the watcher, watcher.h, follows those that are).
//
// A pass reads every directory with a pool of worker threads (tree_sync.h) and updates the
// index in place, one directory at a time: entries of directories that are gone are removed,
// new ones added, and no second copy of the index is built. Stored descriptions are kept. Hidden
// files are kept; symbolic links are entries of their directory but are never followed, so no
// cycle is possible. Only one pass runs at a time per Indexer.
//
// Thread-safety: every member function may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/files/indexing.h"
#include "backend/files/tree_sync.h"
#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::files {

class Indexer {
 public:
  // threads: workers per pass; 0 means one per hardware thread.
  explicit Indexer(std::shared_ptr<Index> index, unsigned threads = 0);
  // Stops scheduled passes and waits for a running one.
  ~Indexer();
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // Runs one pass now, after any pass already running. Fails, leaving the index's entries as
  // they were, when Root itself cannot be read.
  Result<IndexPass> RunOnce() EXCLUDES(pass_mu_, mu_);

  // Runs a pass now and then one every interval on a thread of its own, until Stop (a failed
  // pass is logged and the schedule goes on). Replaces an earlier schedule.
  // Fails only when the thread cannot be started.
  Error Start(std::chrono::milliseconds interval) EXCLUDES(control_mu_);
  // Ends the schedule and waits for its thread (a pass it is running completes first).
  void Stop() EXCLUDES(control_mu_);

  // Passes completed (successfully or not) since construction.
  int64_t passes() const EXCLUDES(mu_);
  // Waits until at least n passes have completed.
  void waitForPasses(int64_t n) const EXCLUDES(mu_);

 private:
  void schedule(std::chrono::milliseconds interval) EXCLUDES(mu_);
  void stopLocked() REQUIRES(control_mu_) EXCLUDES(mu_);

  std::shared_ptr<Index> index_;
  unsigned threads_;
  // Held for the whole of a pass.
  sync::Mutex pass_mu_;

  mutable sync::Mutex mu_;
  mutable std::condition_variable wake_;
  bool stop_ GUARDED_BY(mu_) = false;
  int64_t passes_ GUARDED_BY(mu_) = 0;
  // Serialises Start and Stop.
  sync::Mutex control_mu_;
  std::thread scheduler_ GUARDED_BY(control_mu_);
};

}  // namespace quenlow::files
