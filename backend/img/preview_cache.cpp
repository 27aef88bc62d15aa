/*
 * Keeps previews as files in one directory, with an index in memory that tracks their sizes and
 * order of use. Open rebuilds the index from the directory; Find answers from memory or from the
 * file, and Put writes a file and then evicts down to the bound. Two recency lists share the
 * entries: order_ covers every indexed file, memory_order_ only those with a copy in memory. The
 * Locked helpers keep lists, entries and byte totals in step, so changes to any of them should go
 * through these helpers.
 */
#include "backend/img/preview_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/proc/unique_fd.h"

namespace quenlow::img {
namespace {

// load deletes every file whose name starts with this, so a key must not start with it.
constexpr std::string_view kTempPrefix = ".tmp-";

std::string join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  // write may take only part of the bytes: if it takes 6 of 10, the loop goes on with the other 4.
  // EINTR means nothing was written, so the same call is repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::Os(errno, "write", path);
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

// Reads to the end of the file. An empty file gives an empty string, while nullopt means a read
// error.
std::optional<std::string> readFile(int fd) {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, size_t(n));
  }
}

}  // namespace

Result<std::unique_ptr<PreviewCache>> PreviewCache::Open(std::string dir, int64_t max_bytes,
                                                         int64_t memory_bytes) {
  // EEXIST is the normal case on a restart, but it does not say that the path is a directory; the
  // check below does.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error::Os(errno, "mkdir", dir);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return Error::Os(errno, "stat", dir);
  if (!S_ISDIR(st.st_mode)) return Error::Os(ENOTDIR, "open", dir);
  // The constructor is private, so make_unique cannot call it. dir is moved from here on.
  std::unique_ptr<PreviewCache> cache(new PreviewCache(std::move(dir), max_bytes, memory_bytes));
  if (Error err = cache->load(); !err.ok()) return err;
  return cache;
}

// Rebuilds the index from the directory: collects the regular files, sorts them by modification
// time and inserts them, then evicts. No contents are read, so the memory tier starts empty.
Error PreviewCache::load() {
  DIR* d = ::opendir(dir_.c_str());
  if (d == nullptr) return Error::Os(errno, "open", dir_);
  struct CachedFile {
    std::string name;
    int64_t bytes;
    struct timespec used;
  };
  std::vector<CachedFile> all;
  while (struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = join(dir_, name);
    if (name.starts_with(kTempPrefix)) {
      ::unlink(path.c_str());
      continue;
    }
    struct stat st;
    // Subdirectories, links and the like stay out of the index, so they are neither counted nor
    // evicted.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    all.push_back({std::string(name), int64_t(st.st_size), st.st_mtim});
  }
  ::closedir(d);
  // Oldest first, so that each insertion puts the newer one in front.
  std::sort(all.begin(), all.end(), [](const CachedFile& a, const CachedFile& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  // No other thread can have the cache yet, but the helpers require mu_ to be held.
  sync::MutexLock lock(mu_);
  for (const CachedFile& f : all) insertLocked(f.name, f.bytes);
  evictLocked();
  return {};
}

// Puts key in front as the most recent entry. Dropping the old entry first keeps a replacement
// from being counted twice: with a total of 10, replacing 4 bytes by 6 gives 10 - 4 + 6 = 12. It
// also discards the old copy in memory. The file itself is the caller's business.
void PreviewCache::insertLocked(const std::string& key, int64_t bytes) {
  dropLocked(key);
  order_.push_front(key);
  Entry e;
  e.bytes = bytes;
  e.use = order_.begin();
  entries_.emplace(key, std::move(e));
  total_ += bytes;
}

void PreviewCache::dropLocked(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // Must come before the entry is erased, since it finds the memory copy through that entry. It
  // erases nothing from entries_, so the iterator stays valid.
  forgetLocked(key);
  total_ -= it->second.bytes;
  order_.erase(it->second.use);
  entries_.erase(it);
}

// Removes files from the back of order_ until the total fits. With a bound of 10 and three files
// of 4 bytes, one goes and 8 bytes stay. A preview larger than the whole bound ends up evicting
// everything, itself included.
void PreviewCache::evictLocked() {
  while (total_ > max_ && !order_.empty()) {
    const std::string victim = order_.back();
    ::unlink(join(dir_, victim).c_str());
    dropLocked(victim);
  }
}

void PreviewCache::rememberLocked(const std::string& key, Bytes bytes) {
  auto it = entries_.find(key);
  // A copy larger than the whole memory bound is turned away here; otherwise the loop below would
  // push out all the others and then this one too.
  if (it == entries_.end() || int64_t(bytes->size()) > memory_max_) return;
  forgetLocked(key);
  memory_order_.push_front(key);
  memory_total_ += int64_t(bytes->size());
  it->second.memory = std::move(bytes);
  it->second.memory_use = memory_order_.begin();
  while (memory_total_ > memory_max_ && !memory_order_.empty()) {
    forgetLocked(memory_order_.back());
  }
}

// Drops only the copy in memory; the entry and its file stay. key may refer to the very list node
// erased here, as it does when called from rememberLocked, so it must not be read after that
// erase.
void PreviewCache::forgetLocked(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.memory) return;
  memory_total_ -= int64_t(it->second.memory->size());
  memory_order_.erase(it->second.memory_use);
  it->second.memory.reset();
}

namespace {

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Looks in the index first, so an unknown key costs no file system call. The file is read with mu_
// released, so that a slow disk does not hold up other callers.
PreviewCache::Bytes PreviewCache::Find(const std::string& key) {
  const std::string path = join(dir_, key);
  const int64_t now = steadySeconds();
  {
    sync::MutexLock lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    // splice moves the node without copying it, so the iterator stored in the entry stays valid.
    order_.splice(order_.begin(), order_, it->second.use);
    if (it->second.memory) {
      memory_order_.splice(memory_order_.begin(), memory_order_, it->second.memory_use);
      // The use time on disk keeps the order for the next run; a minute's precision is enough.
      if (now - it->second.touched >= 60) {
        it->second.touched = now;
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
      }
      return it->second.memory;
    }
  }
  proc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::optional<std::string> bytes;
  if (fd.valid()) bytes = readFile(fd.get());
  sync::MutexLock lock(mu_);
  if (!bytes) {
    // The entry goes too, so that a file that has vanished no longer counts towards the total.
    dropLocked(key);
    return nullptr;
  }
  ::futimens(fd.get(), nullptr);
  auto shared = std::make_shared<const std::string>(std::move(*bytes));
  // Looked up again because the entry may have been evicted while mu_ was released. The bytes just
  // read are returned either way.
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.touched = now;
    rememberLocked(key, shared);
  }
  return shared;
}

Error PreviewCache::Put(const std::string& key, std::string_view bytes) {
  uint64_t serial;
  {
    sync::MutexLock lock(mu_);
    // Together with the process id this gives each Put its own temporary name, even for the same
    // key.
    serial = next_temp_++;
  }
  const std::string temp =
      join(dir_, std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                     std::to_string(serial));
  {
    proc::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error::Os(errno, "open", temp);
    if (Error err = writeAll(fd.get(), bytes, temp); !err.ok()) {
      ::unlink(temp.c_str());
      return err;
    }
  }
  const std::string path = join(dir_, key);
  sync::MutexLock lock(mu_);
  // Done under mu_, so that when two Puts race on one key, the index describes the file that was
  // renamed last.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved because unlink may overwrite errno.
    const int errnum = errno;
    ::unlink(temp.c_str());
    return Error::Os(errnum, "rename", path);
  }
  insertLocked(key, int64_t(bytes.size()));
  entries_[key].touched = steadySeconds();
  rememberLocked(key, std::make_shared<const std::string>(bytes));
  // Comes last so that the new preview is in front and older ones go first.
  evictLocked();
  return {};
}

int64_t PreviewCache::size() {
  sync::MutexLock lock(mu_);
  return total_;
}

}  // namespace quenlow::img
