// DB: a single-file, transactional key-value store of nested buckets.
//
// The file is a sequence of fixed-size pages holding B+trees of byte-string keys, mapped into
// memory for reading and written copy-on-write with positioned writes; a commit becomes durable
// when the meta page of its transaction is written, after every page it refers to. Many read-only
// transactions run beside one read-write transaction; the file is locked (flock) while open, so
// other processes wait for it or fail with ErrTimeout.
//
//   auto db = DB::Open(path, 0600, {.lock_timeout = std::chrono::seconds(1)});
//   Error e = (*db)->Update([](Tx& tx) -> Error {
//     auto b = tx.CreateBucketIfNotExists("config");
//     if (!b) return b.error();
//     return (*b)->Put("version", "1");
//   });
//
// Thread-safety: all methods may be called from any thread. Close waits until every open
// transaction has ended, so a thread must end its own transactions before closing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/storage/kvfile/bucket.h"
#include "backend/storage/kvfile/cursor.h"
#include "backend/storage/kvfile/errors.h"
#include "backend/storage/kvfile/format.h"
#include "backend/storage/kvfile/tx.h"
#include "platform/error/error.h"
#include "platform/sync/adaptive_mutex.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::kvfile {

namespace detail {
class Freelist;
class Mapping;
class Committer;
}  // namespace detail

struct Options {
  // How long Open keeps trying to take the file lock (every 50 ms); zero waits without limit.
  std::chrono::milliseconds lock_timeout{0};
  // Opens the file for reading only, under a shared lock; write transactions are refused.
  bool read_only = false;
  // The page size of a new file; zero takes the operating system's. An existing file is always
  // used with the page size it records.
  uint32_t page_size = 0;
  // Skips the flushes to disk: commits are atomic but not durable. For tests and bulk loads.
  bool no_sync = false;
};

class DB {
 public:
  // Opens the file at path, creating it with permission bits mode when missing, and takes its
  // lock. An empty file is given the four initial pages.
  static Result<std::unique_ptr<DB>> Open(const std::string& path, mode_t mode,
                                          const Options& options = {});

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  // Closes (see Close).
  ~DB();

  // Starts a transaction. A write transaction waits while another one is open.
  Result<std::unique_ptr<Tx>> Begin(bool writable);
  // Runs fn in a read-only transaction; returns fn's error or the transaction's read fault.
  Error View(const std::function<Error(Tx&)>& fn);
  // Runs fn in a write transaction, committed when fn succeeds and rolled back otherwise.
  Error Update(const std::function<Error(Tx&)>& fn);
  // Waits for open transactions to end, then releases the lock and the file. Later calls and
  // transactions fail with ErrDatabaseNotOpen.
  Error Close();

  // A number that changes whenever a transaction begun now may see something an earlier one did
  // not: with every commit through this handle, and at Close. No other handle can commit while
  // this one is open (the file lock excludes a writer elsewhere, and a writable handle excludes
  // every other), so equal numbers mean an unchanged file. Kept in memory only; it costs one
  // atomic load, for caches of decoded values that would otherwise open a transaction to find
  // out that nothing changed.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  const std::string& path() const { return path_; }
  uint32_t page_size() const { return page_size_; }
  bool read_only() const { return options_.read_only; }

 private:
  friend class Tx;
  friend class detail::Committer;

  DB(std::string path, const Options& options);
  // Init and the loads it calls run in Open, before any other thread can reach the DB, and
  // set up what mu_ guards afterwards without it.
  Error Init(mode_t mode) NO_THREAD_SAFETY_ANALYSIS;
  Error InitEmptyFile();
  Result<uint32_t> ReadPageSize(uint64_t file_size);
  Error LoadMetas() NO_THREAD_SAFETY_ANALYSIS;
  Error LoadFreelist() NO_THREAD_SAFETY_ANALYSIS;
  // A snapshot ended: a reader deregisters; a writer hands the write lock back.
  void EndTx(const Tx& tx) EXCLUDES(mu_);
  // A commit is durable: later transactions see it.
  void Publish(const detail::Meta& meta) EXCLUDES(mu_);
  Error Remap(uint64_t needed) EXCLUDES(mu_);
  Error Grow(uint64_t needed) EXCLUDES(mu_);
  // What the write transaction may read without mu_, since no one else changes it.
  uint64_t writerMapSize() const NO_THREAD_SAFETY_ANALYSIS;
  uint64_t writerFileSize() const NO_THREAD_SAFETY_ANALYSIS { return file_size_; }
  Error Sync();

  std::string path_;
  Options options_;
  int fd_ = -1;
  uint32_t page_size_ = 0;

  // Every transaction takes it twice, briefly: it spins before it sleeps.
  sync::AdaptiveMutex mu_;
  std::condition_variable_any cv_;
  detail::Meta meta_ GUARDED_BY(mu_);
  // Changed only by the one open write transaction (Remap, Grow), under mu_; that writer alone
  // also reads them without it (writerMapSize, writerFileSize).
  std::shared_ptr<const detail::Mapping> map_ GUARDED_BY(mu_);
  uint64_t file_size_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, uint32_t> readers_ GUARDED_BY(mu_);  // open read transactions per snapshot txid
  int open_txs_ GUARDED_BY(mu_) = 0;
  bool writer_active_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  // Set when a meta write failed halfway: the file's state is then unknown and further writes
  // could overwrite pages that the half-written meta refers to.
  Error poisoned_ GUARDED_BY(mu_);

  // Bumped under mu_ after meta_ changes (Publish) and when closed_ is set.
  std::atomic<uint64_t> generation_{0};

  // Touched only by the one open write transaction (handed over under mu_).
  std::unique_ptr<detail::Freelist> freelist_;
};

}  // namespace quenlow::kvfile
