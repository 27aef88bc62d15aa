#include "backend/files/file_cache.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "backend/errors/errors.h"
#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

constexpr auto kStaleAfter = std::chrono::seconds(1);

bool gone(const Error& err) { return err.Errno() == ENOENT || err.Errno() == ENOTDIR; }

// Reads the description of opts.Path. The stored listing holds every entry: who may see which
// is decided when it is handed out. A path found gone loses its stored description.
std::optional<FileInfo> readDescription(Index& index, const std::string& key,
                                        const FileOptions& opts) {
  Result<FileInfo> info = NewStoredFileInfo(opts);
  if (!info.ok()) {
    if (gone(info.error())) index.DropFileMetadata(key);
    return std::nullopt;
  }
  return std::move(*info);
}

// Rebuilds and stores the description of opts.Path under key. What was read is not stored when
// a change on disk dropped descriptions while it was read: it may predate that change.
bool refreshInto(Index& index, const std::string& key, const FileOptions& opts) {
  const uint64_t epoch = index.descriptionEpoch();
  std::optional<FileInfo> info = readDescription(index, key, opts);
  return info && index.storeDescriptionSince(key, std::move(*info), epoch);
}

std::string besideCurrent(std::string_view dir, std::string_view stored_path) {
  return fs::Join(dir, fs::Base(stored_path));
}

// The stored description as this request gets it; a directory's entries are seen through a view
// instead of copied. The stored copy is shared by every reader and is never changed.
Description adapt(std::shared_ptr<const FileInfo> stored, const FileOptions& opts) {
  Description d;
  FileInfo& out = d.info;
  out.Fs = opts.Fs;
  out.Path = opts.Path;
  out.Name = stored->Name;
  out.Size = stored->Size;
  out.Extension = stored->Extension;
  out.ModTime = stored->ModTime;
  out.BirthTime = stored->BirthTime;
  out.CacheTime = stored->CacheTime;
  out.Mode = stored->Mode;
  out.IsDir = stored->IsDir;
  out.IsSymlink = stored->IsSymlink;
  out.Type = stored->Type;
  out.Content = stored->Content;
  out.Checksums = stored->Checksums;
  out.Token = opts.Token;
  if (!stored->Subtitles.empty()) {
    std::string dir = fs::Dir(opts.Path);
    out.Subtitles.reserve(stored->Subtitles.size());
    for (const std::string& sub : stored->Subtitles) {
      out.Subtitles.push_back(besideCurrent(dir, sub));
    }
  }
  if (stored->Listing) {
    Listing listing;
    listing.Path = opts.Path;
    listing.Sorting = stored->Listing->Sorting;
    out.Listing = std::move(listing);
    d.entries.emplace(std::move(stored), opts.Path, opts.Checker);
  }
  return d;
}

// A description nobody stores, made afresh for this request alone.
Result<Description> fresh(const FileOptions& opts) {
  Result<FileInfo> info = NewFileInfo(opts);
  if (!info.ok()) return info.error();
  return Description{std::move(*info), std::nullopt};
}

// The claim on a key's background refresh, given up when the task is done or dropped unrun.
class RefreshClaim {
 public:
  RefreshClaim(std::shared_ptr<Index> index, std::string key)
      : index_(std::move(index)), key_(std::move(key)) {}
  ~RefreshClaim() { index_->endRefresh(key_); }
  RefreshClaim(const RefreshClaim&) = delete;
  RefreshClaim& operator=(const RefreshClaim&) = delete;

 private:
  std::shared_ptr<Index> index_;
  std::string key_;
};

}  // namespace

FileCache::FileCache(IndexRegistry& registry, Spawner spawn)
    : registry_(registry), spawn_(std::move(spawn)) {
  if (spawn_) return;
  refreshPool_ = std::make_unique<sync::ThreadPool>(kRefreshThreads, kMaxQueuedRefreshes);
  // A refused refresh is dropped: the stored description stays as it is, and a later request
  // that finds it stale tries again.
  spawn_ = [pool = refreshPool_.get()](std::function<void()> task) {
    (void)pool->Post(std::move(task));
  };
}

std::string FileCache::indexKey(const FileOptions& opts, const std::string& root) {
  if (!opts.Fs) return makeIndexPath(opts.Path, root);
  Result<std::string> real = opts.Fs->RealPath(opts.Path);
  if (real.ok()) return makeIndexPath(*real, root);
  // A NUL byte never occurs in an operating-system path, so these keys cannot meet real ones.
  std::string key("\0mem:", 5);
  key += fmt::format("{}", static_cast<const void*>(opts.Fs.get()));
  key.push_back('\0');
  key += makeIndexPath(opts.Path, root);
  return key;
}

bool FileCache::refreshFileInfo(const FileOptions& opts) {
  if (opts.Checker != nullptr && !opts.Checker->Check(opts.Path)) return false;
  if (!opts.Fs) return false;
  std::shared_ptr<Index> index = registry_.rootIndex();
  return refreshInto(*index, indexKey(opts, index->Root), opts);
}

Result<FileInfo> FileCache::FileInfoFaster(const FileOptions& opts) {
  Result<Description> d = Describe(opts);
  if (!d.ok()) return d.error();
  if (d->entries) d->entries->CopyInto(*d->info.Listing);
  return std::move(d->info);
}

Result<Description> FileCache::Describe(const FileOptions& opts) {
  const PathLocks::Held path_lock = lockPath(opts.Path);
  if (opts.Checker != nullptr && !opts.Checker->Check(opts.Path)) return PermissionDenied();
  if (!opts.Fs) return fresh(opts);

  std::shared_ptr<Index> index = registry_.rootIndex();
  std::string key = indexKey(opts, index->Root);
  if (std::shared_ptr<const FileInfo> stored = index->storedMetadata(key)) {
    if (index->Now() - stored->CacheTime > kStaleAfter && index->beginRefresh(key)) {
      // The request's checker lives only as long as the request, and this path has just been
      // allowed; the stored listing does not depend on the checker.
      FileOptions copy = opts;
      copy.Checker = nullptr;
      auto claim = std::make_shared<RefreshClaim>(index, key);
      spawn_([index, key, copy = std::move(copy), claim] { refreshInto(*index, key, copy); });
    }
    return adapt(std::move(stored), opts);
  }

  const uint64_t epoch = index->descriptionEpoch();
  std::optional<FileInfo> read = readDescription(*index, key, opts);
  if (!read) return fresh(opts);
  if (!index->storeDescriptionSince(key, *read, epoch)) {
    // Read while the tree changed: right for this request, not kept for the next.
    read->CacheTime = index->Now();
    return adapt(std::make_shared<const FileInfo>(std::move(*read)), opts);
  }
  std::shared_ptr<const FileInfo> stored = index->storedMetadata(key);
  if (!stored) return errors::ErrEmptyKey;
  return adapt(std::move(stored), opts);
}

FileCache& DefaultFileCache() {
  // Never destroyed: background refreshes may still run while the process ends.
  static FileCache* cache = new FileCache(Indexes());
  return *cache;
}

Result<FileInfo> FileInfoFaster(const FileOptions& opts) {
  return DefaultFileCache().FileInfoFaster(opts);
}

Result<Description> DescribeFaster(const FileOptions& opts) {
  return DefaultFileCache().Describe(opts);
}

}  // namespace quenlow::files
