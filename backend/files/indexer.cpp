#include "backend/files/indexer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/files/temp_names.h"
#include "platform/log/log.h"

namespace quenlow::files {
namespace {

// An open directory stream, closed when the handle goes.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// What one worker found; merged once all workers are done, so workers share nothing but the
// queue while they walk.
struct Found {
  std::vector<std::pair<std::string, Directory>> entries;
  QuickList quick;
  IndexPass counts;
};

class Walk {
 public:
  Walk(std::string root, unsigned threads) : root_(std::move(root)), threads_(threads) {}

  // Walks the whole tree; fails only when the root cannot be opened.
  Error run(std::vector<Found>& found) {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::Os(errno, "open", root_);
    close(fd);

    queue_.push_back("/");
    found.resize(threads_);
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads_; ++i) {
      try {
        workers.emplace_back([this, &found, i] { work(found[i]); });
      } catch (const std::system_error&) {
        break;  // fewer workers; the walk still completes
      }
    }
    work(found[0]);
    for (std::thread& t : workers) t.join();
    return {};
  }

 private:
  void work(Found& out) {
    std::vector<std::string> subdirs;
    std::string files;
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty() && busy_ > 0) ready_.wait(lock);
      if (queue_.empty()) {
        ready_.notify_all();
        return;
      }
      std::string key = std::move(queue_.back());
      queue_.pop_back();
      ++busy_;
      lock.unlock();

      visit(key, out, subdirs, files);

      lock.lock();
      --busy_;
      for (std::string& sub : subdirs) queue_.push_back(std::move(sub));
      if (subdirs.size() > 1) {
        ready_.notify_all();
      } else if (!subdirs.empty()) {
        ready_.notify_one();
      } else if (busy_ == 0 && queue_.empty()) {
        ready_.notify_all();
      }
      subdirs.clear();
    }
  }

  void visit(std::string& key, Found& out, std::vector<std::string>& subdirs, std::string& files) {
    const bool is_root = key == "/";
    std::string path = root_;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!is_root) {
      if (!path.ends_with('/')) path.push_back('/');
      path += key;
      // Only real directories are queued; this keeps a directory that was swapped for a link
      // since it was listed from being followed.
      flags |= O_NOFOLLOW;
    }
    files.clear();
    int fd = open(path.c_str(), flags);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
      if (fd >= 0) close(fd);
      ++out.counts.unreadable;
      out.entries.emplace_back(std::move(key), Directory{});
      return;
    }
    DirStream stream(dir);
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) {
        if (errno != 0) ++out.counts.unreadable;  // keep what was read
        break;
      }
      const char* name = e->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      size_t len = std::strlen(name);
      if (IsTempName(std::string_view(name, len))) continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        is_dir = S_ISDIR(st.st_mode);
      }
      std::string_view entry(name, len);
      if (is_dir) {
        ++out.counts.dirs;
        out.quick.push_back(entry, true);
        subdirs.push_back(is_root ? std::string(entry) : key + "/" + std::string(entry));
        continue;
      }
      if (entry.find(';') != std::string_view::npos) {
        ++out.counts.skipped;
        continue;
      }
      if (!files.empty()) files.push_back(';');
      files.append(entry);
      ++out.counts.files;
      out.quick.push_back(entry, false);
    }
    Directory d;
    d.Files = std::string(files);  // exactly sized: the index keeps it for a long time
    out.entries.emplace_back(std::move(key), std::move(d));
  }

  const std::string root_;
  const unsigned threads_;
  std::mutex mu_;
  std::condition_variable ready_;
  // Guarded by mu_. Keys of directories still to visit, taken from the back.
  std::vector<std::string> queue_;
  // Guarded by mu_. Workers visiting a directory (and so possibly about to queue more).
  unsigned busy_ = 0;
};

}  // namespace

Indexer::Indexer(std::shared_ptr<Index> index, unsigned threads)
    : index_(std::move(index)), threads_(threads) {
  if (threads_ == 0) threads_ = std::max(1u, std::thread::hardware_concurrency());
}

Indexer::~Indexer() { Stop(); }

Result<IndexPass> Indexer::RunOnce() {
  std::lock_guard pass(pass_mu_);
  auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(index_->mu);
    index_->inProgress = true;
  }

  std::vector<Found> found;
  Error err = Walk(index_->Root, threads_).run(found);

  IndexPass counts;
  std::unordered_map<std::string, Directory> directories;
  QuickList quick;
  if (!err) {
    size_t entries = 0, names = 0, bytes = 0;
    for (const Found& f : found) {
      entries += f.entries.size();
      names += f.quick.size();
      bytes += f.quick.nameBytes();
      counts.dirs += f.counts.dirs;
      counts.files += f.counts.files;
      counts.skipped += f.counts.skipped;
      counts.unreadable += f.counts.unreadable;
    }
    directories.reserve(entries);
    quick.reserve(bytes, names);
    for (Found& f : found) {
      for (auto& [key, dir] : f.entries) directories.emplace(std::move(key), std::move(dir));
      f.entries = {};
      quick.append(std::move(f.quick));
    }
  }
  found.clear();

  {
    std::unique_lock lock(index_->mu);
    index_->inProgress = false;
    if (!err) {
      // The old entries leave with the swapped-out locals, destroyed after the lock is released.
      index_->Directories.swap(directories);
      std::swap(index_->quickList, quick);
      index_->NumDirs = counts.dirs;
      index_->NumFiles = counts.files;
      index_->NumSkipped = counts.skipped;
      index_->LastIndexed = index_->Now();
    }
  }
  counts.elapsed = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard lock(mu_);
    ++passes_;
  }
  wake_.notify_all();
  if (err) return err;
  return counts;
}

Error Indexer::Start(std::chrono::milliseconds interval) {
  std::lock_guard control(control_mu_);
  stopLocked();
  {
    std::lock_guard lock(mu_);
    stop_ = false;
  }
  try {
    scheduler_ = std::thread([this, interval] { schedule(interval); });
  } catch (const std::system_error& e) {
    return Error::New(std::string("indexer: cannot start the schedule: ") + e.what());
  }
  return {};
}

void Indexer::schedule(std::chrono::milliseconds interval) {
  for (;;) {
    Result<IndexPass> pass = RunOnce();
    if (!pass.ok()) log::Printf("indexing %s: %v", index_->Root, pass.error());
    std::unique_lock lock(mu_);
    if (wake_.wait_for(lock, interval, [this] { return stop_; })) return;
  }
}

void Indexer::Stop() {
  std::lock_guard control(control_mu_);
  stopLocked();
}

void Indexer::stopLocked() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (scheduler_.joinable()) scheduler_.join();
}

int64_t Indexer::passes() const {
  std::lock_guard lock(mu_);
  return passes_;
}

void Indexer::waitForPasses(int64_t n) const {
  std::unique_lock lock(mu_);
  wake_.wait(lock, [&] { return passes_ >= n; });
}

}  // namespace quenlow::files
