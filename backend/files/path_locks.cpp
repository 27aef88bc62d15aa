#include "backend/files/path_locks.h"

#include <functional>

namespace quenlow::files {

PathLocks::Held::~Held() {
  if (entry_ != nullptr) owner_->release(*shard_, path_, entry_);
}

PathLocks::Shard& PathLocks::shardOf(const std::string& path) {
  return shards_[std::hash<std::string>()(path) % kShards];
}

// The entry's lock is handed to the Held it returns, which the analysis cannot follow.
PathLocks::Held PathLocks::Lock(const std::string& path) NO_THREAD_SAFETY_ANALYSIS {
  Shard& shard = shardOf(path);
  Entry* entry;
  {
    sync::WriterLock lock(shard.mu);
    std::unique_ptr<Entry>& slot = shard.entries[path];
    if (!slot) slot = std::make_unique<Entry>();
    ++slot->users;
    entry = slot.get();
  }
  // Counted as a user before waiting, so the entry cannot go while this thread waits for it.
  entry->mu.lock();
  return Held(this, &shard, path, entry);
}

// Gives up the lock a Held took over from Lock.
void PathLocks::release(Shard& shard, const std::string& path, Entry* entry)
    NO_THREAD_SAFETY_ANALYSIS {
  entry->mu.unlock();
  sync::WriterLock lock(shard.mu);
  if (--entry->users == 0) shard.entries.erase(path);
}

size_t PathLocks::size() const {
  size_t n = 0;
  for (Shard& shard : shards_) {
    sync::WriterLock lock(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

}  // namespace quenlow::files
