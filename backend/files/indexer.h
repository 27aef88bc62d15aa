// The indexer: fills an index's directory entries from the tree under its Root, which search
// needs to find anything.
//
// A pass walks Root with a pool of worker threads over a shared queue of directories and gives
// every directory an entry keyed by its location relative to Root ("/" for Root itself) whose
// Files holds the names of its files joined with ";". Hidden files are kept. Symbolic links are
// entries of their directory but are never followed, so a link to a directory is not walked and
// no cycle is possible. A file name containing ";" cannot be represented in Files; such names are
// left out and counted (Index::NumSkipped). A directory that cannot be read still gets its
// (empty) entry.
//
// The pass builds its entries aside and puts them in place in one step under the index's lock,
// so a search never sees a half-built tree, and the stored descriptions of the index are kept.
// Only one pass runs at a time per Indexer.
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
#include "platform/error/error.h"

namespace quenlow::files {

// What one pass found.
struct IndexPass {
  int64_t dirs = 0;        // directories under Root (Root not counted)
  int64_t files = 0;       // entries that are not directories, named in Files
  int64_t skipped = 0;     // names left out because they contain ";"
  int64_t unreadable = 0;  // directories that could not be opened or read
  std::chrono::nanoseconds elapsed{0};
};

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
  Result<IndexPass> RunOnce();

  // Runs a pass now and then one every interval on a thread of its own, until Stop (a failed
  // pass is logged and the schedule goes on). Replaces an earlier schedule.
  // Fails only when the thread cannot be started.
  Error Start(std::chrono::milliseconds interval);
  // Ends the schedule and waits for its thread (a pass it is running completes first).
  void Stop();

  // Passes completed (successfully or not) since construction.
  int64_t passes() const;
  // Waits until at least n passes have completed.
  void waitForPasses(int64_t n) const;

 private:
  void schedule(std::chrono::milliseconds interval);
  void stopLocked();

  std::shared_ptr<Index> index_;
  unsigned threads_;
  // Held for the whole of a pass.
  std::mutex pass_mu_;

  mutable std::mutex mu_;
  mutable std::condition_variable wake_;
  // Guarded by mu_.
  bool stop_ = false;
  int64_t passes_ = 0;
  std::thread scheduler_;
  // Serialises Start and Stop.
  std::mutex control_mu_;
};

}  // namespace quenlow::files
