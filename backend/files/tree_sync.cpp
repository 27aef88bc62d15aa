#include "backend/files/tree_sync.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include "backend/files/dir_reader.h"
#include "backend/files/index_keys.h"

namespace quenlow::files {
namespace {

// What reading one directory gave.
struct Visit {
  Error err;                         // only for the root, which is never removed
  std::vector<std::string> next;     // subdirectories to read after it
  std::vector<std::string> removed;  // keys of the entries removed: their watches go
};

// Reads and stores the directory of key. With every_subdir, next holds all its subdirectories;
// otherwise only those new to the index.
Visit readAndStore(Index& index, const std::string& key, bool every_subdir, IndexPass& counts) {
  Visit out;
  for (;;) {
    const uint64_t seq = index.changeSeq();
    index.countDirectoryRead();
    Result<DirectoryListing> listing = readDirectory(index.Root, key);
    if (!listing.ok()) {
      if (key == "/") {
        out.err = listing.error();
        return out;
      }
      if (isGone(listing.error())) {
        out.removed = index.removeTree(key);
        return out;
      }
      // Unreadable: it keeps an entry, with nothing in it.
      ++counts.unreadable;
      listing = DirectoryListing{};
    }
    std::vector<std::string> subdirs;
    if (every_subdir) {
      subdirs.reserve(listing->subdirs.size());
      for (const Subdirectory& sub : listing->subdirs) subdirs.push_back(childKey(key, sub.name));
    }
    const int64_t dirs = static_cast<int64_t>(listing->subdirs.size());
    const int64_t files = listing->fileCount;
    const int64_t skipped = listing->skipped;
    PutOutcome put = index.putDirectory(key, std::move(*listing), seq);
    if (put.kind == PutOutcome::Kind::kConflict) continue;
    out.removed = std::move(put.removed);
    if (put.kind == PutOutcome::Kind::kNoParent) return out;
    counts.dirs += dirs;
    counts.files += files;
    counts.skipped += skipped;
    out.next = every_subdir ? std::move(subdirs) : std::move(put.added);
    return out;
  }
}

// readAndStore, with key watched before the read and the removed entries unwatched after it,
// all under the watches' lock, when watches are given.
Visit visitDirectory(Index& index, const std::string& key, DirectoryWatches* watches,
                     bool every_subdir, IndexPass& counts) {
  if (watches == nullptr) return readAndStore(index, key, every_subdir, counts);
  sync::MutexLock one_at_a_time(watches->visitLock());
  watches->watch(key);
  Visit visit = readAndStore(index, key, every_subdir, counts);
  if (!visit.removed.empty()) watches->unwatch(visit.removed);
  return visit;
}

// Reads a tree with a pool of workers over a shared queue of directories. Each worker counts by
// itself; the counts are added up at the end.
class Walk {
 public:
  Walk(Index& index, DirectoryWatches* watches, unsigned threads, std::vector<std::string> start)
      : index_(index),
        watches_(watches),
        threads_(std::max(1u, threads)),
        queue_(std::move(start)) {}

  void run(IndexPass& total) EXCLUDES(mu_) {
    std::vector<IndexPass> counts(threads_);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads_; ++i) {
      try {
        workers.emplace_back([this, &counts, i] { work(counts[i]); });
      } catch (const std::system_error&) {
        break;  // fewer workers; the walk still completes
      }
    }
    work(counts[0]);
    for (std::thread& t : workers) t.join();
    for (const IndexPass& c : counts) {
      total.dirs += c.dirs;
      total.files += c.files;
      total.skipped += c.skipped;
      total.unreadable += c.unreadable;
    }
  }

 private:
  void work(IndexPass& counts) EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    for (;;) {
      while (queue_.empty() && busy_ > 0) ready_.wait(lock.native());
      if (queue_.empty()) {
        ready_.notify_all();
        return;
      }
      std::string key = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      lock.Unlock();

      Visit visit = visitDirectory(index_, key, watches_, /*every_subdir=*/true, counts);

      lock.Lock();
      --busy_;
      for (std::string& sub : visit.next) queue_.push_back(std::move(sub));
      if (visit.next.size() > 1) {
        ready_.notify_all();
      } else if (!visit.next.empty()) {
        ready_.notify_one();
      } else if (busy_ == 0 && queue_.empty()) {
        ready_.notify_all();
      }
    }
  }

  Index& index_;
  DirectoryWatches* const watches_;
  const unsigned threads_;
  sync::Mutex mu_;
  std::condition_variable ready_;
  // Keys of directories still to read, taken from the back.
  std::vector<std::string> queue_ GUARDED_BY(mu_);
  // Workers reading a directory (and so possibly about to queue more).
  unsigned busy_ GUARDED_BY(mu_) = 0;
};

}  // namespace

Result<IndexPass> syncTree(Index& index, const std::string& key, unsigned threads,
                           DirectoryWatches* watches) {
  auto start = std::chrono::steady_clock::now();
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (watches != nullptr) threads = 1;
  IndexPass counts;
  // The start is read first, alone: its failure ends the pass before anything changed.
  Visit first = visitDirectory(index, key, watches, /*every_subdir=*/true, counts);
  if (!first.err.ok()) return first.err;
  if (!first.next.empty()) Walk(index, watches, threads, std::move(first.next)).run(counts);
  counts.elapsed = std::chrono::steady_clock::now() - start;
  return counts;
}

Error syncDirectory(Index& index, const std::string& key, DirectoryWatches* watches) {
  IndexPass counts;
  Visit visit = visitDirectory(index, key, watches, /*every_subdir=*/false, counts);
  if (!visit.err.ok()) return visit.err;
  for (const std::string& added : visit.next) (void)syncTree(index, added, 1, watches);
  return {};
}

}  // namespace quenlow::files
