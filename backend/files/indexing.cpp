#include "backend/files/indexing.h"

#include <chrono>
#include <mutex>

#include "backend/settings/config.h"
#include "platform/fs/path.h"

namespace quenlow::files {

Index::Index(std::string root, Clock clock) : Root(std::move(root)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void Index::SetDirectoryInfo(const std::string& key, Directory entry) {
  entry.digest = NameDigest::Of(entry.Files);
  sync::WriterLock lock(mu);
  name_filters_.erase(key);
  Directories.insert_or_assign(key, std::move(entry));
}

std::string makeIndexPath(std::string_view path, std::string_view root) {
  if (path == root) return "/";
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    path.remove_prefix(root.size() + 1);
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return "/";
  return std::string(path);
}

IndexRegistry::IndexRegistry(std::function<std::string()> server_root, Clock clock)
    : server_root_(std::move(server_root)), clock_(std::move(clock)) {}

std::shared_ptr<Index> IndexRegistry::findLocked(std::string_view root) const {
  for (const std::shared_ptr<Index>& index : indexes_) {
    if (index->Root == root) return index;
  }
  return nullptr;
}

std::shared_ptr<Index> IndexRegistry::GetIndex(std::string_view root) {
  {
    // The common case, an index that exists, needs no exclusive lock.
    sync::ReaderLock lock(indexesMutex_);
    if (std::shared_ptr<Index> found = findLocked(root)) return found;
  }
  sync::WriterLock lock(indexesMutex_);
  if (std::shared_ptr<Index> found = findLocked(root)) return found;
  std::string configured = server_root_ ? server_root_() : std::string();
  if (!configured.empty()) rootPath_ = fs::Clean(configured);
  // A caller that read the root path before it changed asks for the old one; it must get the
  // index of the new one rather than a second index for the same root.
  if (std::shared_ptr<Index> found = findLocked(rootPath_)) return found;
  auto created = std::make_shared<Index>(rootPath_, clock_);
  indexes_.push_back(created);
  return created;
}

std::string IndexRegistry::rootPath() const {
  sync::ReaderLock lock(indexesMutex_);
  return rootPath_;
}

std::shared_ptr<Index> IndexRegistry::rootIndex() {
  std::string root;
  {
    sync::ReaderLock lock(indexesMutex_);
    if (std::shared_ptr<Index> found = findLocked(rootPath_)) return found;
    root = rootPath_;
  }
  return GetIndex(root);
}

IndexRegistry& Indexes() {
  // Never destroyed: background refreshes may still use an index while the process ends.
  static IndexRegistry* registry = new IndexRegistry([] { return settings::Config.Server.Root; });
  return *registry;
}

std::shared_ptr<Index> GetIndex(std::string_view root) { return Indexes().GetIndex(root); }

std::string rootPath() { return Indexes().rootPath(); }

}  // namespace quenlow::files
