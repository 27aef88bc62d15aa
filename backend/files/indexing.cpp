#include "backend/files/indexing.h"

#include <chrono>
#include <mutex>

#include "backend/settings/config.h"
#include "platform/fs/path.h"

namespace quenlow::files {

File QuickList::at(size_t i) const { return File{std::string(name(i)), dirs_[i]}; }

std::string_view QuickList::name(size_t i) const {
  uint64_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(names_).substr(begin, ends_[i] - begin);
}

void QuickList::push_back(std::string_view name, bool is_dir) {
  names_.append(name);
  ends_.push_back(names_.size());
  dirs_.push_back(is_dir);
}

void QuickList::reserve(size_t name_bytes, size_t count) {
  names_.reserve(names_.size() + name_bytes);
  ends_.reserve(ends_.size() + count);
  dirs_.reserve(dirs_.size() + count);
}

size_t QuickList::nameBytes() const { return names_.size(); }

void QuickList::append(QuickList&& other) {
  if (empty()) {
    *this = std::move(other);
    other.clear();
    return;
  }
  uint64_t shift = names_.size();
  names_.append(other.names_);
  ends_.reserve(ends_.size() + other.ends_.size());
  for (uint64_t end : other.ends_) ends_.push_back(end + shift);
  dirs_.insert(dirs_.end(), other.dirs_.begin(), other.dirs_.end());
  other.clear();
}

void QuickList::clear() {
  names_.clear();
  ends_.clear();
  dirs_.clear();
}

void QuickList::shrink_to_fit() {
  names_.shrink_to_fit();
  ends_.shrink_to_fit();
  dirs_.shrink_to_fit();
}

size_t QuickList::memoryUsage() const {
  return names_.capacity() + ends_.capacity() * sizeof(uint64_t) + dirs_.capacity() / 8;
}

Index::Index(std::string root, Clock clock) : Root(std::move(root)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void Index::SetDirectoryInfo(const std::string& key, Directory entry) {
  std::unique_lock lock(mu);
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
    std::shared_lock lock(indexesMutex_);
    if (std::shared_ptr<Index> found = findLocked(root)) return found;
  }
  std::unique_lock lock(indexesMutex_);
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
  std::shared_lock lock(indexesMutex_);
  return rootPath_;
}

std::shared_ptr<Index> IndexRegistry::rootIndex() {
  std::string root;
  {
    std::shared_lock lock(indexesMutex_);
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
