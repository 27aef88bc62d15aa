// The watcher: keeps an index's directory entries and stored descriptions in step with the tree
// under its Root as the tree changes, from the kernel's inotify events.
//
// Every directory gets a watch before it is read, so a change made after a read is reported and
// none falls between the first pass and the events: the first pass, and every directory that
// appears later (created, or moved in from outside the tree), is read only once its watch is in
// place. Events are gathered until the tree has been quiet for a moment (or for at most a short
// batch time) and then applied together: each name that changed is looked at once, whatever
// number of events named it, and brought in step in its directory's entry without reading the
// directory (name_sync.h; new subdirectories are read with everything below them, gone ones
// removed with everything below them, and a directory with a great many changed names is read
// again instead); a directory renamed inside the tree (both ends
// of the rename, matched by cookie) keeps its entries and watches under the new name; writes and
// attribute changes drop the stored descriptions of the path and its directory, so that the next
// request describes them afresh. Symbolic links are never followed. Events that name the
// server's own temporary files (temp_names.h) are left out as they are read: those files are
// never indexed, and the event at the final name tells what changed.
//
// When the kernel refuses a watch (fs.inotify.max_user_watches reached, or the limit given for
// tests), the watcher says so once in the log with the number of watches the tree needs, and
// reads the directories it could not watch again every `fallback` instead (trying their watches
// again each time). When the kernel's event queue overflows, events were lost: it says so once in
// the log and reads the whole tree again (and drops every stored description). With an
// `interval`, whole-tree passes also run every interval, for file systems whose changes are not
// all reported (network mounts). With nothing to do it sleeps in the kernel: no polling.
//
// Changes made by this system's own operations reach it through the index's change sink
// (changes.h), which applies them at once on the caller's thread.
//
// inotify, not fanotify: fanotify reports a whole file system without one mark per directory,
// but only to a process with CAP_SYS_ADMIN (and resolving its file handles needs
// CAP_DAC_READ_SEARCH), which servers run by their users mostly lack; per-directory fanotify marks
// have the same limits as inotify watches and give nothing more.
//
// Thread-safety: Start and Stop from one thread; the counters from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/files/indexing.h"
#include "backend/files/tree_sync.h"
#include "platform/error/error.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"

namespace quenlow::files {

struct WatcherOptions {
  // Whole-tree passes every interval (0: none beyond the first).
  std::chrono::milliseconds interval{0};
  // How often the directories that could not be watched are read again.
  std::chrono::milliseconds fallback{std::chrono::seconds(10)};
  // Events are applied once none has come for settle, or batch after the first.
  std::chrono::milliseconds settle{20};
  std::chrono::milliseconds batch{100};
  // At most this many watches (0: as many as the kernel gives); lets a test run out of watches
  // without touching the machine's limit.
  size_t max_watches = 0;
};

class Watcher {
 public:
  // Starts watching index's tree on a thread of its own; the first pass runs there at once
  // (ready() turns true when it is done). Fails when inotify cannot be used at all.
  static Result<std::unique_ptr<Watcher>> Start(std::shared_ptr<Index> index,
                                                WatcherOptions options = {});
  // Stops and waits for the thread.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Whether the first pass is done.
  bool ready() const EXCLUDES(ready_mu_);
  // Waits until the first pass is done or timeout has passed; returns ready().
  bool waitReady(std::chrono::milliseconds timeout) const EXCLUDES(ready_mu_);

  // Directories watched, and directories that could not be watched.
  size_t watchCount() const;
  size_t unwatchedCount() const;
  // Batches of events applied; whole-tree passes after an overflow; fallback rounds.
  uint64_t batches() const { return batches_.load(); }
  uint64_t rescans() const { return rescans_.load(); }
  uint64_t fallbackRounds() const { return fallback_rounds_.load(); }

  // Behaves as if the kernel's event queue had overflowed (for tests).
  void simulateOverflow();

 private:
  struct Event {
    int wd;
    uint32_t mask;
    uint32_t cookie;
    std::string name;
  };
  class Watches;
  class Sink;

  Watcher(std::shared_ptr<Index> index, WatcherOptions options, int inotify_fd, int wake_fd);
  void run();
  // Reads the events the kernel has ready (up to a bound); false when the descriptor failed.
  bool readEvents();
  void apply(std::vector<Event>& events);
  void rescan(bool drop_descriptions);
  void fallbackRound();
  void reportLimits();
  void stop();

  const std::shared_ptr<Index> index_;
  const WatcherOptions options_;
  const int inotify_fd_;
  const int wake_fd_;
  std::unique_ptr<Watches> watches_;
  std::shared_ptr<Sink> sink_;

  // Used by the watcher's thread only.
  std::vector<Event> pending_;
  bool overflowed_ = false;
  bool overflow_logged_ = false;
  bool limit_logged_ = false;
  bool root_gone_logged_ = false;

  std::atomic<bool> stop_{false};
  std::atomic<bool> simulate_overflow_{false};
  std::atomic<uint64_t> batches_{0};
  std::atomic<uint64_t> rescans_{0};
  std::atomic<uint64_t> fallback_rounds_{0};
  mutable sync::Mutex ready_mu_;
  mutable std::condition_variable ready_cv_;
  bool ready_ GUARDED_BY(ready_mu_) = false;
  std::thread thread_;
};

}  // namespace quenlow::files
