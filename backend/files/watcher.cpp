#include "backend/files/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <shared_mutex>
#include <system_error>

#include "backend/files/index_keys.h"
#include "backend/files/name_sync.h"
#include "backend/files/temp_names.h"
#include "platform/log/log.h"

namespace quenlow::files {
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                           IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

using SteadyClock = std::chrono::steady_clock;

// A kernel limit as /proc/sys/fs/inotify shows it ("unknown" when it cannot be read).
std::string kernelLimit(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
  std::string value;
  if (!(in >> value)) return "unknown";
  return value;
}

std::string describe(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

// The watch table: which watch descriptor watches which directory, and which directories could
// not be watched. Guarded by visitLock(), which tree_sync holds around each directory's visit.
class Watcher::Watches : public DirectoryWatches {
 public:
  Watches(int fd, size_t max_watches) : fd_(fd), max_watches_(max_watches) {}

  void watch(const std::string& key) REQUIRES(visitLock()) override {
    auto known = wds_.find(key);
    int wd = -1;
    if (max_watches_ != 0 && known == wds_.end() && keys_.size() >= max_watches_) {
      errno = ENOSPC;
    } else {
      // The root may be given as a link to the tree (as it is read); nothing below it is followed.
      const uint32_t mask = key == "/" ? kMask & ~IN_DONT_FOLLOW : kMask;
      wd = inotify_add_watch(fd_, keyPath(root_, key).c_str(), mask);
    }
    if (wd < 0) {
      if (errno == ENOSPC) {
        unwatched_.insert(key);
        limit_hit_ = true;
      }
      // Anything else: the directory is gone (its parent's events say so) or unreadable (its
      // names cannot be read either).
      return;
    }
    unwatched_.erase(key);
    if (known != wds_.end() && known->second != wd) forgetWdLocked(known->second, true);
    if (auto owner = keys_.find(wd); owner != keys_.end() && owner->second != key) {
      // The same directory under another name: a rename not applied yet.
      wds_.erase(owner->second);
    }
    keys_[wd] = key;
    wds_[key] = wd;
  }

  void unwatch(const std::vector<std::string>& keys) REQUIRES(visitLock()) override {
    for (const std::string& key : keys) {
      unwatched_.erase(key);
      auto it = wds_.find(key);
      if (it == wds_.end()) continue;
      forgetWdLocked(it->second, true);
    }
  }

  // The key a watch descriptor stands for; empty when it stands for none (any more). A watch
  // whose key has since been given to another watch is left over from a directory that went out
  // of the tree: it is removed.
  std::string keyOf(int wd) REQUIRES(visitLock()) {
    auto it = keys_.find(wd);
    if (it == keys_.end()) return {};
    auto owner = wds_.find(it->second);
    if (owner == wds_.end() || owner->second != wd) {
      inotify_rm_watch(fd_, wd);
      keys_.erase(it);
      return {};
    }
    return it->second;
  }

  // The kernel removed wd (IN_IGNORED).
  void ignored(int wd) REQUIRES(visitLock()) { forgetWdLocked(wd, false); }

  // Entries moved by Index::renameTree: their watches follow (an empty new key: out of sight).
  void moved(const std::vector<std::pair<std::string, std::string>>& pairs) REQUIRES(visitLock()) {
    std::vector<std::pair<int, std::string>> rekeyed;
    for (const auto& [from, to] : pairs) {
      if (unwatched_.erase(from) > 0 && !to.empty()) unwatched_.insert(to);
      auto it = wds_.find(from);
      if (it == wds_.end()) continue;
      int wd = it->second;
      wds_.erase(it);
      if (to.empty()) {
        inotify_rm_watch(fd_, wd);
        keys_.erase(wd);
      } else {
        rekeyed.emplace_back(wd, to);
      }
    }
    // Only now: a new key may be the old key of another moved entry.
    for (auto& [wd, to] : rekeyed) {
      keys_[wd] = to;
      wds_[to] = wd;
    }
  }

  std::vector<std::string> unwatchedKeys() const REQUIRES(visitLock()) {
    return std::vector<std::string>(unwatched_.begin(), unwatched_.end());
  }
  size_t watchCount() const REQUIRES(visitLock()) { return keys_.size(); }
  size_t unwatchedCount() const REQUIRES(visitLock()) { return unwatched_.size(); }
  bool limitHit() const REQUIRES(visitLock()) { return limit_hit_; }

  // Before the watcher's thread starts.
  void setRoot(std::string root) { root_ = std::move(root); }

 private:
  void forgetWdLocked(int wd, bool remove_watch) REQUIRES(visitLock()) {
    if (remove_watch) inotify_rm_watch(fd_, wd);
    auto it = keys_.find(wd);
    if (it == keys_.end()) return;
    if (auto owner = wds_.find(it->second); owner != wds_.end() && owner->second == wd) {
      wds_.erase(owner);
    }
    keys_.erase(it);
  }

  const int fd_;
  const size_t max_watches_;
  std::string root_;
  std::unordered_map<int, std::string> keys_ GUARDED_BY(visitLock());
  std::unordered_map<std::string, int> wds_ GUARDED_BY(visitLock());
  std::unordered_set<std::string> unwatched_ GUARDED_BY(visitLock());
  bool limit_hit_ GUARDED_BY(visitLock()) = false;
};

// The index's change sink while the watcher runs. It may outlive the watcher (a request can
// still hold it): then it syncs without watches.
class Watcher::Sink : public Index::ChangeSink {
 public:
  Sink(Index& index, Watches* watches) : index_(index), watches_(watches) {}

  void pathsChanged(const std::vector<std::string>& keys) override {
    sync::ReaderLock lock(mu_);
    syncPaths(index_, keys, watches_);
  }

  void detach() {
    sync::WriterLock lock(mu_);
    watches_ = nullptr;
  }

 private:
  Index& index_;
  sync::SharedMutex mu_;
  // Null once the watcher has stopped.
  Watches* watches_ GUARDED_BY(mu_);
};

Watcher::Watcher(std::shared_ptr<Index> index, WatcherOptions options, int inotify_fd,
                 int wake_fd)
    : index_(std::move(index)),
      options_(options),
      inotify_fd_(inotify_fd),
      wake_fd_(wake_fd),
      watches_(std::make_unique<Watches>(inotify_fd, options.max_watches)) {
  watches_->setRoot(index_->Root);
}

Result<std::unique_ptr<Watcher>> Watcher::Start(std::shared_ptr<Index> index,
                                                WatcherOptions options) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error::Os(errno, "inotify_init1");
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    close(fd);
    return Error::Os(e, "eventfd");
  }
  std::unique_ptr<Watcher> watcher(new Watcher(std::move(index), options, fd, wake));
  watcher->sink_ = std::make_shared<Sink>(*watcher->index_, watcher->watches_.get());
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  } catch (const std::system_error& e) {
    return Error::New(std::string("watcher: cannot start its thread: ") + e.what());
  }
  return watcher;
}

Watcher::~Watcher() {
  stop();
  close(inotify_fd_);
  close(wake_fd_);
}

void Watcher::stop() {
  stop_.store(true);
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  index_->setChangeSink(nullptr);
  if (sink_) sink_->detach();
}

bool Watcher::ready() const {
  sync::MutexLock lock(ready_mu_);
  return ready_;
}

bool Watcher::waitReady(std::chrono::milliseconds timeout) const {
  sync::MutexLock lock(ready_mu_);
  return ready_cv_.wait_for(lock.native(), timeout,
                            [this]() REQUIRES(ready_mu_) { return ready_; });
}

size_t Watcher::watchCount() const {
  sync::MutexLock lock(watches_->visitLock());
  return watches_->watchCount();
}

size_t Watcher::unwatchedCount() const {
  sync::MutexLock lock(watches_->visitLock());
  return watches_->unwatchedCount();
}

void Watcher::simulateOverflow() {
  simulate_overflow_.store(true);
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void Watcher::rescan(bool drop_descriptions) {
  {
    sync::WriterLock lock(index_->mu);
    index_->inProgress = true;
  }
  Result<IndexPass> pass = syncTree(*index_, "/", 1, watches_.get());
  if (drop_descriptions) index_->DropFileMetadataTree("/");
  {
    sync::WriterLock lock(index_->mu);
    index_->inProgress = false;
    if (pass.ok()) index_->LastIndexed = index_->Now();
  }
  if (!pass.ok()) log::Printf("watcher: reading %s: %v", index_->Root, pass.error());
}

void Watcher::fallbackRound() {
  std::vector<std::string> keys;
  {
    sync::MutexLock lock(watches_->visitLock());
    keys = watches_->unwatchedKeys();
  }
  for (const std::string& key : keys) {
    const uint64_t before = index_->changeSeq();
    (void)syncDirectory(*index_, key, watches_.get());
    // Its names changed: so did its listing and its time in its parent's listing.
    if (index_->changeSeq() != before) {
      index_->dropDescriptions({key, key == "/" ? key : parentKey(key)});
    }
  }
  fallback_rounds_.fetch_add(1);
}

void Watcher::reportLimits() {
  size_t watched = 0, unwatched = 0;
  {
    sync::MutexLock lock(watches_->visitLock());
    if (!watches_->limitHit() || limit_logged_) return;
    watched = watches_->watchCount();
    unwatched = watches_->unwatchedCount();
  }
  limit_logged_ = true;
  const size_t needed = watched + unwatched;
  log::Printf(
      "watcher: out of inotify watches: the %d folders under %s need %d watches, %d could be "
      "watched (fs.inotify.max_user_watches is %s, shared by all programs of this user); raise "
      "it to at least %d more than it is (for example sysctl fs.inotify.max_user_watches=N, kept "
      "in /etc/sysctl.d). Until then the %d unwatched folders are read again every %s",
      needed, index_->Root, needed, watched, kernelLimit("max_user_watches"), unwatched,
      unwatched, describe(options_.fallback));
}

bool Watcher::readEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  // A bounded number of reads, so that a steady stream of events still gets applied.
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n = read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        overflowed_ = true;
        continue;
      }
      std::string name = e->len > 0 ? std::string(e->name) : std::string();
      // The server's own temporary files are never listed or indexed: their events change
      // nothing, and a folder renamed to one (removed by this server) has left the tree, which
      // the event at its old name tells. Its other end must not pair with that event as a
      // rename inside the tree, or its entries would live on under the hidden name.
      if (!name.empty() && IsTempName(name)) continue;
      pending_.push_back(Event{e->wd, e->mask, e->cookie, std::move(name)});
    }
  }
  return true;
}

void Watcher::apply(std::vector<Event>& events) {
  // Both ends of a directory's rename, by cookie.
  std::unordered_map<uint32_t, size_t> from_by_cookie;
  std::vector<ptrdiff_t> other_end(events.size(), -1);
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (!(e.mask & IN_ISDIR) || e.cookie == 0) continue;
    if (e.mask & IN_MOVED_FROM) from_by_cookie[e.cookie] = i;
    if (e.mask & IN_MOVED_TO) {
      auto from = from_by_cookie.find(e.cookie);
      if (from == from_by_cookie.end()) continue;
      other_end[from->second] = static_cast<ptrdiff_t>(i);
      other_end[i] = static_cast<ptrdiff_t>(from->second);
      from_by_cookie.erase(from);
    }
  }

  // Names that changed, by the watch of their directory; and of those, the names a directory
  // left in this batch: a directory found under one of them now is another one, even when it
  // got the old one's inode number again.
  std::map<int, std::vector<std::string>> changed_names;
  std::map<int, std::vector<std::string>> left_names;
  std::vector<std::string> drops;
  std::vector<std::string> drops_under;
  {
    sync::MutexLock lock(watches_->visitLock());
    for (size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      if (e.mask & IN_IGNORED) {
        watches_->ignored(e.wd);
        continue;
      }
      const std::string key = watches_->keyOf(e.wd);
      if (key.empty()) continue;
      if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Other directories are seen leaving from their parents.
        if (key == "/" && !root_gone_logged_) {
          root_gone_logged_ = true;
          log::Printf("watcher: %s itself was removed or renamed; its index is no longer kept",
                      index_->Root);
        }
        continue;
      }
      if (e.name.empty()) {  // the watched directory itself changed
        drops.push_back(key);
        if (key != "/") drops.push_back(parentKey(key));
        continue;
      }
      const std::string child = childKey(key, e.name);
      drops.push_back(key);
      if (key != "/") drops.push_back(parentKey(key));
      if (!(e.mask & kNameChanges)) {  // a write or an attribute change
        drops.push_back(child);
        continue;
      }
      const bool dir_left = (e.mask & IN_ISDIR) && (e.mask & (IN_DELETE | IN_MOVED_FROM));
      (dir_left ? left_names : changed_names)[e.wd].push_back(e.name);
      if (e.mask & IN_ISDIR) {
        drops_under.push_back(child);
      } else {
        drops.push_back(child);
      }
      if (other_end[i] < 0 || !(e.mask & IN_MOVED_FROM)) continue;
      const Event& to = events[static_cast<size_t>(other_end[i])];
      const std::string to_parent = watches_->keyOf(to.wd);
      if (to_parent.empty()) continue;  // its parent's events lead to reading it
      const std::string to_key = childKey(to_parent, to.name);
      watches_->moved(index_->renameTree(child, to_key));
      drops_under.push_back(to_key);
    }
  }
  // A burst of writes names the same few paths many times over.
  std::sort(drops.begin(), drops.end());
  drops.erase(std::unique(drops.begin(), drops.end()), drops.end());
  std::sort(drops_under.begin(), drops_under.end());
  drops_under.erase(std::unique(drops_under.begin(), drops_under.end()), drops_under.end());
  if (!drops.empty()) index_->dropDescriptions(drops);
  for (const std::string& key : drops_under) index_->DropFileMetadataTree(key);

  auto sync = [&](std::map<int, std::vector<std::string>>& names_by_wd, KnownDirectories known) {
    for (auto& [wd, names] : names_by_wd) {
      std::string key;
      {
        sync::MutexLock lock(watches_->visitLock());
        key = watches_->keyOf(wd);
      }
      if (!key.empty()) syncNames(*index_, key, std::move(names), watches_.get(), known);
    }
  };
  // A directory that keeps its entry reports its own changes.
  sync(changed_names, KnownDirectories::kLeave);
  sync(left_names, KnownDirectories::kReadAgain);
  batches_.fetch_add(1);
}

void Watcher::run() {
  index_->setChangeSink(sink_);
  rescan(/*drop_descriptions=*/false);
  reportLimits();
  {
    sync::MutexLock lock(ready_mu_);
    ready_ = true;
  }
  ready_cv_.notify_all();

  auto now = SteadyClock::now();
  SteadyClock::time_point next_fallback = now + options_.fallback;
  SteadyClock::time_point next_pass = now + options_.interval;
  SteadyClock::time_point first_pending{}, last_pending{}, last_read{};
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  // While events wait to be applied, the next ones are read this long after the last read, all
  // in one read: a busy folder (uploads side by side) would wake the watcher for every event.
  const auto gather = options_.settle / 4;

  while (!stop_.load()) {
    // Sleep until something happens, or until the next thing that is due.
    now = SteadyClock::now();
    std::optional<SteadyClock::time_point> due;
    auto sooner = [&](SteadyClock::time_point t) { due = due ? std::min(*due, t) : t; };
    if (!pending_.empty()) {
      sooner(std::min(last_pending + options_.settle, first_pending + options_.batch));
    }
    const bool gathering = !pending_.empty() && now < last_read + gather;
    if (gathering) sooner(last_read + gather);
    fds[0].events = gathering ? 0 : POLLIN;
    if (unwatchedCount() > 0) sooner(next_fallback);
    if (options_.interval.count() > 0) sooner(next_pass);
    int timeout = -1;
    if (due) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
      timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 24 * 3600 * 1000));
    }
    int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      log::Printf("watcher: poll: %s", std::strerror(errno));
      return;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    if (stop_.load()) return;
    if (simulate_overflow_.exchange(false)) overflowed_ = true;
    if (fds[0].revents & POLLIN) {
      size_t before = pending_.size();
      if (!readEvents()) {
        log::Printf("watcher: reading events: %s", std::strerror(errno));
        return;
      }
      now = SteadyClock::now();
      last_read = now;
      if (pending_.size() > before) {
        if (before == 0) first_pending = now;
        last_pending = now;
      }
    }
    now = SteadyClock::now();

    if (overflowed_) {
      overflowed_ = false;
      pending_.clear();
      if (!overflow_logged_) {
        overflow_logged_ = true;
        log::Printf(
            "watcher: the inotify event queue overflowed (fs.inotify.max_queued_events is %s): "
            "changes were lost, so %s is read again as a whole; raise the limit if this recurs",
            kernelLimit("max_queued_events"), index_->Root);
      }
      rescan(/*drop_descriptions=*/true);
      rescans_.fetch_add(1);
      reportLimits();
      continue;
    }
    if (!pending_.empty() &&
        (now >= last_pending + options_.settle || now >= first_pending + options_.batch)) {
      std::vector<Event> events;
      events.swap(pending_);
      apply(events);
      reportLimits();
    }
    if (options_.interval.count() > 0 && now >= next_pass) {
      rescan(/*drop_descriptions=*/false);
      reportLimits();
      next_pass = SteadyClock::now() + options_.interval;
    }
    if (now >= next_fallback) {
      if (unwatchedCount() > 0) fallbackRound();
      next_fallback = SteadyClock::now() + options_.fallback;
    }
  }
}

}  // namespace quenlow::files
