/*
 * Tries the watcher first and, if it cannot start, hands the index to an Indexer, which repeats
 * passes on a schedule or makes a single one on once_. Failures are logged, so the owner gets a
 * keeper even when nothing updates the index.
 */
#include "backend/files/index_keeper.h"

#include <system_error>

#include "platform/log/log.h"

namespace quenlow::files {
namespace {

// How often folders that could not be watched are read again when no interval is given.
constexpr std::chrono::seconds kDefaultFallback{10};

}  // namespace

IndexKeeper::IndexKeeper(std::shared_ptr<Index> index, std::chrono::seconds interval) {
  WatcherOptions options;
  options.interval = interval;
  options.fallback = interval.count() > 0 ? std::chrono::milliseconds(interval)
                                          : std::chrono::milliseconds(kDefaultFallback);
  Result<std::unique_ptr<Watcher>> started = Watcher::Start(index, options);
  if (started.ok()) {
    watcher_ = std::move(*started);
    return;
  }
  log::Printf("watcher: %v; the index follows the tree by passes only", started.error());
  indexer_ = std::make_unique<Indexer>(index);
  if (interval.count() > 0) {
    if (Error e = indexer_->Start(interval); !e.ok()) log::Printf("indexer: %v", e);
    return;
  }
  try {
    once_ = std::thread([indexer = indexer_.get()] {
      if (Result<IndexPass> pass = indexer->RunOnce(); !pass.ok()) {
        log::Printf("indexer: %v", pass.error());
      }
    });
  } catch (const std::system_error& e) {
    log::Printf("indexer: cannot start the first pass: %s", e.what());
  }
}

IndexKeeper::~IndexKeeper() {
  watcher_.reset();
  if (indexer_) indexer_->Stop();
  // Stop joins only the schedule's thread. The single pass borrows indexer_ as a raw pointer, and
  // destroying a joinable std::thread terminates the process, so it is joined here.
  if (once_.joinable()) once_.join();
}

}  // namespace quenlow::files
