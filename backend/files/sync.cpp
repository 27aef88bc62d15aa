// The stored descriptions of an index: what FileInfoFaster answers from.
#include <mutex>

#include "backend/files/indexing.h"

namespace quenlow::files {

// The key is looked up twice: for its Directory in described_, then for itself in that entry's
// Metadata map. A miss at either step gives null. The returned pointer shares ownership, so the
// FileInfo stays valid after the lock is released, even if the entry is replaced or erased
// meanwhile.
std::shared_ptr<const FileInfo> Index::storedMetadata(const std::string& key) const {
  sync::ReaderLock lock(descriptions_mu_);
  auto entry = described_.find(key);
  if (entry == described_.end() || !entry->second.Metadata) return nullptr;
  auto stored = entry->second.Metadata->find(key);
  if (stored == entry->second.Metadata->end()) return nullptr;
  return stored->second;
}

std::pair<FileInfo, bool> Index::GetMetadataInfo(const std::string& key) const {
  std::shared_ptr<const FileInfo> stored = storedMetadata(key);
  if (!stored) return {FileInfo(), false};
  return {*stored, true};
}

bool Index::UpdateFileMetadata(const std::string& key, FileInfo info) {
  sync::WriterLock lock(descriptions_mu_);
  // Creates the entry when the key is unknown, so setStoredLocked finds it; SetFileMetadata skips
  // this step and returns false for such a key.
  Directory& entry = described_[key];
  if (!entry.Metadata) entry.Metadata.emplace();
  return setStoredLocked(key, std::move(info));
}

bool Index::SetFileMetadata(const std::string& key, FileInfo info) {
  sync::WriterLock lock(descriptions_mu_);
  return setStoredLocked(key, std::move(info));
}

// The caller holds descriptions_mu_ for writing. A new object replaces the old pointer, so a
// reader still holding the old one sees no change.
bool Index::setStoredLocked(const std::string& key, FileInfo info) {
  auto entry = described_.find(key);
  if (entry == described_.end()) return false;
  if (!entry->second.Metadata) entry->second.Metadata.emplace();
  info.CacheTime = Now();
  (*entry->second.Metadata)[key] = std::make_shared<const FileInfo>(std::move(info));
  return true;
}

bool Index::DropFileMetadata(const std::string& key) {
  sync::WriterLock lock(descriptions_mu_);
  return described_.erase(key) > 0;
}

size_t Index::DropFileMetadataTree(const std::string& key) {
  sync::WriterLock lock(descriptions_mu_);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  // The root needs its own case, as its prefix would come out as "//".
  if (key == "/") {
    const size_t n = described_.size();
    described_.clear();
    return n;
  }
  // With the slash, "docs" takes "docs/a.txt" but leaves "docs2".
  const std::string prefix = key + "/";
  size_t n = 0;
  for (auto it = described_.begin(); it != described_.end();) {
    if (it->first == key || it->first.starts_with(prefix)) {
      it = described_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

// True for the first caller; others get false until endRefresh erases the key.
bool Index::beginRefresh(const std::string& key) {
  sync::MutexLock lock(refreshing_mu_);
  return refreshing_.insert(key).second;
}

void Index::endRefresh(const std::string& key) {
  sync::MutexLock lock(refreshing_mu_);
  refreshing_.erase(key);
}

}  // namespace quenlow::files
