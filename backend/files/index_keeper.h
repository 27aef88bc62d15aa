// Keeps the index of the server's root current for as long as it lives: the watcher (watcher.h)
// when inotify can be used, with whole-tree passes every interval as well when one is given
// (for network mounts, whose changes made elsewhere raise no events); otherwise passes every
// interval, or one pass at start when the interval is zero.
//
// Thread-safety: create and destroy on one thread.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "backend/files/indexer.h"
#include "backend/files/indexing.h"
#include "backend/files/watcher.h"

namespace quenlow::files {

class IndexKeeper {
 public:
  // Starts at once; the first pass runs in the background. Problems are logged.
  IndexKeeper(std::shared_ptr<Index> index, std::chrono::seconds interval);
  // Stops the watcher or the passes, waiting for a pass that is running.
  ~IndexKeeper();
  IndexKeeper(const IndexKeeper&) = delete;
  IndexKeeper& operator=(const IndexKeeper&) = delete;

  // The watcher, or null when passes keep the index.
  Watcher* watcher() const { return watcher_.get(); }

 private:
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<Indexer> indexer_;
  std::thread once_;
};

}  // namespace quenlow::files
