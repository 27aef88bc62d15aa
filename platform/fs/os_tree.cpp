#include "platform/fs/os_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/path.h"
#include "platform/proc/unique_fd.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_pool.h"

namespace quenlow::fs {
namespace {

using proc::UniqueFd;

// The largest piece one copy_file_range or sendfile call is asked for.
constexpr size_t kCopyChunk = size_t(1) << 30;
constexpr mode_t kKeptModeBits = 01777;
// Files of one directory are copied by up to this many threads at once: a copy of many small
// files waits mostly on the file system's metadata work, which goes on side by side.
constexpr unsigned kCopyThreads = 4;

int retryOpenat(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A directory entry: its name and the type its directory reports (DT_UNKNOWN when it reports
// none), only a hint, since the entry may change before it is used.
struct DirEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// A directory's entries, without "." and "..", read through its own descriptor.
Result<std::vector<DirEntry>> entryNames(int dir_fd, const std::string& path) {
  int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return Error::Os(errno, "open", path);
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(dup_fd);
    return Error::Os(e, "open", path);
  }
  std::vector<DirEntry> names;
  errno = 0;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.push_back(DirEntry{std::string(name), ent->d_type});
    errno = 0;
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return Error::Os(e, "readdir", path);
  return names;
}

// The parent directory of path opened for *at calls, and path's last element.
Result<std::pair<UniqueFd, std::string>> openParent(const std::string& path, const char* op) {
  const std::string clean = Clean(path);
  std::string name = Base(clean);
  if (name.empty() || name == "/" || name == "." || name == "..") {
    return Error::Os(EINVAL, op, path);
  }
  UniqueFd dir(retryOpenat(AT_FDCWD, Dir(clean).c_str(), O_PATH | O_DIRECTORY));
  if (!dir.valid()) return Error::Os(errno, op, path);
  return std::make_pair(std::move(dir), std::move(name));
}

// The regular files of one directory being copied on a pool: run() hands each copy to a
// worker (or does it at once when no worker takes it); wait() returns once every one has ended,
// with the first failure. After a failure the copies not yet begun do nothing.
class FileBatch {
 public:
  // Without a pool, every copy is done at once by run().
  explicit FileBatch(sync::ThreadPool* pool) {
    if (pool != nullptr) lane_.emplace(*pool);
  }
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;
  ~FileBatch() { (void)wait(); }

  void run(std::function<Error()> copy) EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      if (!failure_.ok()) return;
      ++running_;
    }
    auto task = [this, copy] { finished(failed() ? Error() : copy()); };
    if (!lane_ || !lane_->Post(task)) task();
  }

  Error wait() EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    done_.wait(lock.native(), [this]() REQUIRES(mu_) { return running_ == 0; });
    return failure_;
  }

 private:
  bool failed() EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return !failure_.ok();
  }

  void finished(Error err) EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    if (!err.ok() && failure_.ok()) failure_ = std::move(err);
    if (--running_ == 0) done_.notify_all();
  }

  sync::Mutex mu_;
  std::condition_variable done_;
  size_t running_ GUARDED_BY(mu_) = 0;
  Error failure_ GUARDED_BY(mu_);
  // Last: it ends (waiting for its running tasks) before the rest.
  std::optional<sync::ThreadPool::Lane> lane_;
};

class TreeCopier {
 public:
  // What has been copied so far.
  CopyStats stats() EXCLUDES(stats_mu_) {
    sync::MutexLock lock(stats_mu_);
    return stats_;
  }

  Error copy(int src_dir, const std::string& src_name, const std::string& src_path, int dst_dir,
             const std::string& dst_name, const std::string& dst_path) {
    struct stat st;
    if (::fstatat(src_dir, src_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Error::Os(errno, "stat", src_path);
    }
    if (created_.count({st.st_dev, st.st_ino}) != 0) return {};
    if (S_ISREG(st.st_mode)) return copyFile(src_dir, src_name, src_path, dst_dir, dst_name,
                                             dst_path);
    return copyOther(src_dir, src_name, src_path, dst_dir, dst_name, dst_path, st);
  }

 private:
  // A regular file as its directory reported it, copied on a worker: when it is something else
  // by now (regular false), it is left for the walk.
  Error copyListedFile(int src_dir, const std::string& src_name, const std::string& src_path,
                       int dst_dir, const std::string& dst_name, const std::string& dst_path,
                       bool& regular) {
    struct stat st;
    if (::fstatat(src_dir, src_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Error::Os(errno, "stat", src_path);
    }
    regular = S_ISREG(st.st_mode);
    if (!regular) return {};
    return copyFile(src_dir, src_name, src_path, dst_dir, dst_name, dst_path);
  }

  Error copyOther(int src_dir, const std::string& src_name, const std::string& src_path,
                  int dst_dir, const std::string& dst_name, const std::string& dst_path,
                  const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return copyDir(src_dir, src_name, src_path, dst_dir, dst_name,
                                            dst_path, st);
    if (S_ISLNK(st.st_mode)) return copyLink(src_dir, src_name, src_path, dst_dir, dst_name,
                                             dst_path, st);
    count(&CopyStats::skipped, 1);
    return {};
  }

  // Adds n to one of the counts; workers count side by side.
  void count(uint64_t CopyStats::*field, uint64_t n) EXCLUDES(stats_mu_) {
    sync::MutexLock lock(stats_mu_);
    stats_.*field += n;
  }

  // The workers of this copy, started for the first directory with more than one file.
  sync::ThreadPool* pool() {
    if (!pool_) {
      pool_ = std::make_unique<sync::ThreadPool>(
          std::min(kCopyThreads, std::max(1u, std::thread::hardware_concurrency())));
    }
    return pool_.get();
  }

  Error copyFile(int src_dir, const std::string& src_name, const std::string& src_path,
                 int dst_dir, const std::string& dst_name, const std::string& dst_path) {
    // O_NONBLOCK: an entry swapped for a pipe since the stat must not block the open.
    UniqueFd in(retryOpenat(src_dir, src_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!in.valid()) return Error::Os(errno, "open", src_path);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return Error::Os(errno, "stat", src_path);
    if (!S_ISREG(st.st_mode)) {
      count(&CopyStats::skipped, 1);
      return {};
    }
    UniqueFd out(retryOpenat(dst_dir, dst_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                             0600));
    if (!out.valid()) return Error::Os(errno, "open", dst_path);
    Result<uint64_t> n = CopyFileData(in.get(), out.get());
    if (!n.ok()) return n.error();
    if (::fchmod(out.get(), st.st_mode & kKeptModeBits) != 0) {
      return Error::Os(errno, "chmod", dst_path);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return Error::Os(errno, "chtimes", dst_path);
    if (::close(out.Release()) != 0) return Error::Os(errno, "close", dst_path);
    count(&CopyStats::files, 1);
    count(&CopyStats::bytes, *n);
    return {};
  }

  Error copyDir(int src_dir, const std::string& src_name, const std::string& src_path,
                int dst_dir, const std::string& dst_name, const std::string& dst_path,
                const struct stat& st) {
    UniqueFd in(retryOpenat(src_dir, src_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!in.valid()) return Error::Os(errno, "open", src_path);
    if (::mkdirat(dst_dir, dst_name.c_str(), 0700) != 0) {
      return Error::Os(errno, "mkdir", dst_path);
    }
    UniqueFd out(retryOpenat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!out.valid()) return Error::Os(errno, "open", dst_path);
    struct stat made;
    if (::fstat(out.get(), &made) != 0) return Error::Os(errno, "stat", dst_path);
    created_.insert({made.st_dev, made.st_ino});

    Result<std::vector<DirEntry>> entries = entryNames(in.get(), src_path);
    if (!entries.ok()) return entries.error();
    const size_t files = std::count_if(entries->begin(), entries->end(),
                                       [](const DirEntry& e) { return e.type == DT_REG; });
    // The files first, side by side on the workers; then the rest (subdirectories, links, and
    // files that were something else by the time they were looked at) here, one by one. So
    // the files of one directory at most are in flight at a time.
    std::vector<char> copied(entries->size(), 0);
    {
      FileBatch batch(files > 1 ? pool() : nullptr);
      for (size_t i = 0; i < entries->size(); ++i) {
        const DirEntry& e = (*entries)[i];
        if (e.type != DT_REG) continue;
        batch.run([this, &e, &in, &out, &src_path, &dst_path, done = &copied[i]] {
          bool regular = false;
          Error err = copyListedFile(in.get(), e.name, src_path + "/" + e.name, out.get(),
                                     e.name, dst_path + "/" + e.name, regular);
          *done = regular;
          return err;
        });
      }
      if (Error err = batch.wait(); !err.ok()) return err;
    }
    for (size_t i = 0; i < entries->size(); ++i) {
      if (copied[i]) continue;
      const std::string& name = (*entries)[i].name;
      if (Error err = copy(in.get(), name, src_path + "/" + name, out.get(), name,
                           dst_path + "/" + name); !err.ok()) {
        return err;
      }
    }
    if (::fchmod(out.get(), st.st_mode & kKeptModeBits) != 0) {
      return Error::Os(errno, "chmod", dst_path);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) return Error::Os(errno, "chtimes", dst_path);
    count(&CopyStats::dirs, 1);
    return {};
  }

  Error copyLink(int src_dir, const std::string& src_name, const std::string& src_path,
                 int dst_dir, const std::string& dst_name, const std::string& dst_path,
                 const struct stat& st) {
    std::string target(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(src_dir, src_name.c_str(), target.data(), target.size());
      if (n < 0) return Error::Os(errno, "readlink", src_path);
      if (size_t(n) < target.size()) {
        target.resize(size_t(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), dst_dir, dst_name.c_str()) != 0) {
      return Error::Os(errno, "symlink", dst_path);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Some file systems cannot set a link's own times; the link is still right.
    (void)::utimensat(dst_dir, dst_name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    count(&CopyStats::links, 1);
    return {};
  }

  // Directories this copy made: never walked as part of the source. Only the walk uses it.
  std::set<std::pair<dev_t, ino_t>> created_;
  sync::Mutex stats_mu_;
  CopyStats stats_ GUARDED_BY(stats_mu_);
  std::unique_ptr<sync::ThreadPool> pool_;
};

Error removeEntry(int dir, const std::string& name, const std::string& path) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::Os(errno, "remove", path);
  }
  if (S_ISDIR(st.st_mode)) {
    UniqueFd sub(retryOpenat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!sub.valid()) return Error::Os(errno, "remove", path);
    Result<std::vector<DirEntry>> entries = entryNames(sub.get(), path);
    if (!entries.ok()) return entries.error();
    for (const DirEntry& child : *entries) {
      if (Error err = removeEntry(sub.get(), child.name, path + "/" + child.name); !err.ok()) return err;
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return Error::Os(errno, "remove", path);
    return {};
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return Error::Os(errno, "remove", path);
  return {};
}

Error renameWith(const std::string& from, const std::string& to, unsigned flags) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    const int e = errno;
    if (e == EINVAL && flags != 0) return Error::Os(ENOTSUP, "rename", from);
    return Error::Os(e, "rename", from);
  }
  return {};
}

}  // namespace

Result<uint64_t> CopyFileData(int in_fd, int out_fd) {
  struct stat st;
  if (::fstat(in_fd, &st) == 0 && S_ISREG(st.st_mode) && ::lseek(in_fd, 0, SEEK_CUR) == 0 &&
      ::ioctl(out_fd, FICLONE, in_fd) == 0) {
    ::lseek(out_fd, 0, SEEK_END);
    return uint64_t(st.st_size);
  }
  uint64_t total = 0;
  bool plain = false;
  while (!plain) {
    const ssize_t n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, kCopyChunk, 0);
    if (n > 0) {
      total += uint64_t(n);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return Error::Os(errno, "copy", "");
    }
    plain = true;
  }
  for (;;) {
    const ssize_t n = ::sendfile(out_fd, in_fd, nullptr, kCopyChunk);
    if (n > 0) {
      total += uint64_t(n);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    return Error::Os(errno, "copy", "");
  }
}

Result<CopyStats> CopyTree(const std::string& src, const std::string& dst) {
  auto from = openParent(src, "copy");
  if (!from.ok()) return from.error();
  auto to = openParent(dst, "copy");
  if (!to.ok()) return to.error();
  TreeCopier copier;
  if (Error err = copier.copy(from->first.get(), from->second, src, to->first.get(), to->second,
                              dst); !err.ok()) {
    return err;
  }
  return copier.stats();
}

Error RemoveTree(const std::string& path) {
  auto parent = openParent(path, "remove");
  if (!parent.ok()) return parent.error();
  return removeEntry(parent->first.get(), parent->second, path);
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  Error err = renameWith(from, to, RENAME_NOREPLACE);
  if (err.Errno() != ENOTSUP) return err;
  // A file system without the flag: link(2) refuses an existing name for files, and a directory
  // cannot be checked and moved in one step there.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return Error::Os(EEXIST, "rename", from);
  return renameWith(from, to, 0);
}

Error RenameExchange(const std::string& a, const std::string& b) {
  return renameWith(a, b, RENAME_EXCHANGE);
}

}  // namespace quenlow::fs
