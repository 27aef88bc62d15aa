// The entries of an index updated in place: directory entries written by passes, the watcher and
// the system's own operations, and stored descriptions dropped when their paths change.
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "backend/files/index_keys.h"
#include "backend/files/indexing.h"

namespace quenlow::files {
namespace {

int64_t nameCount(const std::string& files) {
  if (files.empty()) return 0;
  return static_cast<int64_t>(std::count(files.begin(), files.end(), ';')) + 1;
}

// The position of name in the sorted subdirs (or where it would go).
std::vector<Subdirectory>::iterator findSubdir(std::vector<Subdirectory>& subdirs,
                                               std::string_view name) {
  return std::lower_bound(subdirs.begin(), subdirs.end(), name,
                          [](const Subdirectory& s, std::string_view n) { return s.name < n; });
}

void addSubdir(std::vector<Subdirectory>& subdirs, Subdirectory sub) {
  auto at = findSubdir(subdirs, sub.name);
  if (at != subdirs.end() && at->name == sub.name) {
    *at = std::move(sub);
  } else {
    subdirs.insert(at, std::move(sub));
  }
}

// The ino of name in subdirs, removed from them (0 when it was not there).
uint64_t takeSubdir(std::vector<Subdirectory>& subdirs, std::string_view name) {
  auto at = findSubdir(subdirs, name);
  if (at == subdirs.end() || at->name != name) return 0;
  uint64_t ino = at->ino;
  subdirs.erase(at);
  return ino;
}

// The position of name as a whole element of the ";"-joined files; npos when it is not there.
// memmem, not string_view::find: names of one folder often share their first characters, and
// find compares at every place the first one occurs (eight times slower on a folder of 90,000
// uploads).
size_t findName(std::string_view files, std::string_view name) {
  if (name.empty()) return std::string_view::npos;
  for (size_t from = 0; from + name.size() <= files.size();) {
    const void* hit = ::memmem(files.data() + from, files.size() - from, name.data(), name.size());
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - files.data());
    const size_t end = at + name.size();
    if ((at == 0 || files[at - 1] == ';') && (end == files.size() || files[end] == ';')) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

void eraseNameAt(std::string& files, size_t at, size_t length) {
  if (length == files.size()) {
    files.clear();
  } else if (at + length == files.size()) {
    files.erase(at - 1);  // the last name, with the ";" before it
  } else {
    files.erase(at, length + 1);
  }
}

// Appends name, growing files by an eighth at a time rather than doubling it: the index keeps
// it for a long time.
void appendName(std::string& files, std::string_view name) {
  const size_t need = files.size() + (files.empty() ? 0 : 1) + name.size();
  if (need > files.capacity()) {
    std::string grown;
    grown.reserve(need + need / 8);
    grown.append(files);
    files.swap(grown);
  }
  if (!files.empty()) files.push_back(';');
  files.append(name);
}

// The digest of entry's Files once the file names of changes joined them: the old one widened
// by their names (names that left may stay in a digest), or a new one.
std::shared_ptr<const NameDigest> widenedDigest(const Directory& entry,
                                                const std::vector<NameState>& changes) {
  if (!entry.digest) return NameDigest::Of(entry.Files);
  std::vector<std::string_view> added;
  for (const NameState& change : changes) {
    if (change.kind == NameState::Kind::kFile) added.push_back(change.name);
  }
  return entry.digest->With(added, entry.Files.size());
}

// Brings the names of changes into files: present when their state is a file, absent
// otherwise. Returns how the number of names changed, and sets changed when files did. A few
// names are looked up one by one; many are handled in one pass over files.
// A filter given holds every name of files, and is told of the names added.
int64_t editNames(std::string& files, const std::vector<NameState>& changes, bool& changed,
                  NameFilter* filter) {
  constexpr size_t kLookupsBeforeOnePass = 8;
  int64_t delta = 0;
  if (changes.size() <= kLookupsBeforeOnePass) {
    for (const NameState& change : changes) {
      const bool wanted = change.kind == NameState::Kind::kFile;
      if (filter != nullptr && !filter->mayHave(change.name)) {  // surely not there
        if (wanted) {
          appendName(files, change.name);
          filter->add(change.name);
          ++delta;
          changed = true;
        }
        continue;
      }
      const size_t at = findName(files, change.name);
      if (at != std::string_view::npos && !wanted) {
        eraseNameAt(files, at, change.name.size());
        --delta;
        changed = true;
      } else if (at == std::string_view::npos && wanted) {
        appendName(files, change.name);
        if (filter != nullptr) filter->add(change.name);
        ++delta;
        changed = true;
      }
    }
    return delta;
  }
  // Whether each changed name is wanted, and whether it was seen in files.
  std::unordered_map<std::string_view, std::pair<bool, bool>> wanted;
  for (const NameState& change : changes) {
    wanted[change.name] = {change.kind == NameState::Kind::kFile, false};
  }
  std::string kept;
  kept.reserve(files.size());
  std::string_view rest = files;
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string_view name = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    auto it = wanted.find(name);
    if (it != wanted.end()) {
      if (it->second.second || !it->second.first) {  // unwanted, or seen already
        --delta;
        changed = true;
        continue;
      }
      it->second.second = true;
    }
    if (!kept.empty()) kept.push_back(';');
    kept.append(name);
  }
  for (const auto& [name, state] : wanted) {
    if (state.first && !state.second) {
      appendName(kept, name);
      ++delta;
      changed = true;
    }
  }
  if (!changed) return 0;
  kept.shrink_to_fit();
  files.swap(kept);
  if (filter != nullptr) *filter = NameFilter::Of(files);
  return delta;
}

}  // namespace

void Index::forgetEntryLocked(const Directory& entry, bool is_root) {
  NumFiles -= nameCount(entry.Files);
  NumSkipped -= entry.skipped;
  if (!is_root) --NumDirs;
}

void Index::removeTreeLocked(const std::string& key, std::vector<std::string>& removed) {
  if (Directories.find(key) == Directories.end()) return;
  if (key != "/") {
    auto parent = Directories.find(parentKey(key));
    if (parent != Directories.end()) takeSubdir(parent->second.Subdirs, baseName(key));
  }
  std::vector<std::string> pending{key};
  while (!pending.empty()) {
    std::string k = std::move(pending.back());
    pending.pop_back();
    auto it = Directories.find(k);
    if (it == Directories.end()) continue;
    for (const Subdirectory& sub : it->second.Subdirs) pending.push_back(childKey(k, sub.name));
    forgetEntryLocked(it->second, k == "/");
    Directories.erase(it);
    if (!name_filters_.empty()) name_filters_.erase(k);
    removed.push_back(std::move(k));
  }
  removed_seq_ = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

PutOutcome Index::putDirectory(const std::string& key, DirectoryListing listing,
                               uint64_t read_seq) {
  sync::WriterLock lock(mu);
  PutOutcome out;
  auto it = Directories.find(key);
  if (it != Directories.end() ? it->second.changed > read_seq : removed_seq_ > read_seq) {
    out.kind = PutOutcome::Kind::kConflict;
    return out;
  }
  const bool is_root = key == "/";
  if (it != Directories.end() && it->second.Files == listing.files &&
      it->second.Subdirs == listing.subdirs && it->second.skipped == listing.skipped) {
    // Nothing changed (the common case of a periodic pass): the entry stays as it is, so a pass
    // over a quiet tree allocates nothing that lasts.
    for (const Subdirectory& sub : it->second.Subdirs) {
      std::string child = childKey(key, sub.name);
      if (Directories.find(child) == Directories.end()) out.added.push_back(std::move(child));
    }
    return out;
  }
  if (it == Directories.end()) {
    if (!is_root) {
      auto parent = Directories.find(parentKey(key));
      if (parent == Directories.end()) {
        out.kind = PutOutcome::Kind::kNoParent;
        return out;
      }
      // A directory read before its parent's listing named it.
      std::vector<Subdirectory>& siblings = parent->second.Subdirs;
      auto at = findSubdir(siblings, baseName(key));
      if (at == siblings.end() || at->name != baseName(key)) {
        siblings.insert(at, Subdirectory{std::string(baseName(key)), 0});
      }
    }
    it = Directories.emplace(key, Directory{}).first;
    if (!is_root) ++NumDirs;
  }

  // Subdirectories that left, or whose name now belongs to another directory. Both lists are
  // sorted by name. Removing them leaves `it` valid (an erase invalidates only what it erases).
  std::vector<std::string> gone;
  {
    const std::vector<Subdirectory>& before = it->second.Subdirs;
    const std::vector<Subdirectory>& now = listing.subdirs;
    size_t i = 0, j = 0;
    while (i < before.size()) {
      if (j == now.size() || before[i].name < now[j].name) {
        gone.push_back(before[i].name);
        ++i;
      } else if (now[j].name < before[i].name) {
        ++j;
      } else {
        if (before[i].ino != 0 && now[j].ino != 0 && before[i].ino != now[j].ino) {
          gone.push_back(before[i].name);
        }
        ++i;
        ++j;
      }
    }
  }
  for (const std::string& name : gone) removeTreeLocked(childKey(key, name), out.removed);

  Directory& entry = it->second;
  if (!name_filters_.empty()) name_filters_.erase(key);
  NumFiles += listing.fileCount - nameCount(entry.Files);
  NumSkipped += listing.skipped - entry.skipped;
  entry.Files = std::move(listing.files);
  entry.digest = NameDigest::Of(entry.Files);
  entry.Subdirs = std::move(listing.subdirs);
  entry.skipped = listing.skipped;
  entry.changed = entry.listed = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
  for (const Subdirectory& sub : entry.Subdirs) {
    std::string child = childKey(key, sub.name);
    if (Directories.find(child) == Directories.end()) out.added.push_back(std::move(child));
  }
  return out;
}

std::vector<std::string> Index::removeTree(const std::string& key) {
  sync::WriterLock lock(mu);
  std::vector<std::string> removed;
  removeTreeLocked(key, removed);
  return removed;
}

std::vector<std::pair<std::string, std::string>> Index::renameTree(const std::string& from,
                                                                   const std::string& to) {
  sync::WriterLock lock(mu);
  std::vector<std::pair<std::string, std::string>> moved;
  if (from == to || from == "/" || to == "/" || isBelow(to, from)) return moved;
  if (Directories.find(from) == Directories.end()) return moved;
  std::vector<std::string> replaced;
  removeTreeLocked(to, replaced);  // what a rename replaces is an empty directory
  if (Directories.find(parentKey(to)) == Directories.end()) {
    std::vector<std::string> removed;
    removeTreeLocked(from, removed);
    for (std::string& k : removed) moved.emplace_back(std::move(k), std::string());
    return moved;
  }

  uint64_t ino = 0;
  if (auto parent = Directories.find(parentKey(from)); parent != Directories.end()) {
    ino = takeSubdir(parent->second.Subdirs, baseName(from));
  }
  std::vector<std::string> pending{from};
  while (!pending.empty()) {
    std::string k = std::move(pending.back());
    pending.pop_back();
    auto node = Directories.extract(k);
    if (node.empty()) continue;
    if (!name_filters_.empty()) name_filters_.erase(k);
    for (const Subdirectory& sub : node.mapped().Subdirs) pending.push_back(childKey(k, sub.name));
    std::string renamed = to + k.substr(from.size());
    node.key() = renamed;
    node.mapped().changed = node.mapped().listed = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
    Directories.insert(std::move(node));
    moved.emplace_back(std::move(k), std::move(renamed));
  }
  addSubdir(Directories.find(parentKey(to))->second.Subdirs,
            Subdirectory{std::string(baseName(to)), ino});
  removed_seq_ = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
  return moved;
}

NamesOutcome Index::putNames(const std::string& key, const std::vector<NameState>& names,
                              uint64_t read_seq) {
  sync::WriterLock lock(mu);
  NamesOutcome out;
  auto it = Directories.find(key);
  if (it == Directories.end()) {
    out.kind = NamesOutcome::Kind::kNoEntry;
    return out;
  }
  if (it->second.listed > read_seq || removed_seq_ > read_seq) {
    out.kind = NamesOutcome::Kind::kConflict;
    return out;
  }
  std::vector<NameState> changes;
  changes.reserve(names.size());
  for (const NameState& state : names) {
    if (state.name.empty() || state.name.find_first_of(";/") != std::string::npos) continue;
    changes.push_back(state);
  }
  bool changed = false;
  // Subdirectories first. Removing entries leaves `it` valid (an erase invalidates only what it
  // erases).
  for (const NameState& change : changes) {
    std::vector<Subdirectory>& subdirs = it->second.Subdirs;
    auto sub = findSubdir(subdirs, change.name);
    const bool listed = sub != subdirs.end() && sub->name == change.name;
    const std::string child = childKey(key, change.name);
    const bool is_dir = change.kind == NameState::Kind::kDirectory;
    if (listed && is_dir && (sub->ino == 0 || change.ino == 0 || sub->ino == change.ino)) {
      if (sub->ino == 0 && change.ino != 0) {
        sub->ino = change.ino;
        changed = true;
      }
      (Directories.find(child) == Directories.end() ? out.added : out.kept).push_back(child);
      continue;
    }
    if (listed) {  // gone, now a file, or another directory
      if (Directories.find(child) != Directories.end()) {
        removeTreeLocked(child, out.removed);
      } else {
        takeSubdir(it->second.Subdirs, change.name);
      }
      changed = true;
    }
    if (is_dir) {
      addSubdir(it->second.Subdirs, Subdirectory{change.name, change.ino});
      out.added.push_back(child);
      changed = true;
    }
  }
  Directory& entry = it->second;
  // A large entry gets a filter of its names, so that single names join it without a search.
  constexpr size_t kFilterFromBytes = 4096;
  NameFilter* filter = nullptr;
  if (entry.Files.size() < kFilterFromBytes) {
    // Names that join meanwhile are not told to it: it goes.
    if (!name_filters_.empty()) name_filters_.erase(key);
  } else {
    auto known = name_filters_.find(key);
    if (known == name_filters_.end() || known->second.full()) {
      known = name_filters_.insert_or_assign(key, NameFilter::Of(entry.Files)).first;
    }
    filter = &known->second;  // stays valid: nothing below adds or removes filters
  }
  NumFiles += editNames(entry.Files, changes, changed, filter);
  if (changed) {
    entry.changed = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
    entry.digest = widenedDigest(entry, changes);
  }
  return out;
}

Index::NameTurns Index::lockNames(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<size_t> shares;
  shares.reserve(names.size());
  for (const std::string& name : names) {
    shares.push_back(std::hash<std::string>{}(childKey(dir, name)) % kNameLocks);
  }
  std::sort(shares.begin(), shares.end());
  shares.erase(std::unique(shares.begin(), shares.end()), shares.end());
  NameTurns turns;
  turns.held_.reserve(shares.size());
  for (size_t share : shares) turns.held_.emplace_back(name_mus_[share]);
  return turns;
}

int64_t Index::entryCount(const std::string& key) const {
  sync::ReaderLock lock(mu);
  auto it = Directories.find(key);
  if (it == Directories.end()) return -1;
  return nameCount(it->second.Files) + static_cast<int64_t>(it->second.Subdirs.size());
}

bool Index::hasDirectory(const std::string& key) const {
  sync::ReaderLock lock(mu);
  return Directories.find(key) != Directories.end();
}

void Index::dropDescriptions(const std::vector<std::string>& keys) {
  sync::WriterLock lock(descriptions_mu_);
  for (const std::string& key : keys) described_.erase(key);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
}

bool Index::storeDescriptionSince(const std::string& key, FileInfo info, uint64_t epoch) {
  sync::WriterLock lock(descriptions_mu_);
  if (epoch_.load(std::memory_order_acquire) != epoch) return false;
  Directory& entry = described_[key];
  if (!entry.Metadata) entry.Metadata.emplace();
  return setStoredLocked(key, std::move(info));
}

void Index::setChangeSink(std::shared_ptr<ChangeSink> sink) {
  sync::MutexLock lock(sink_mu_);
  sink_ = std::move(sink);
}

std::shared_ptr<Index::ChangeSink> Index::changeSink() const {
  sync::MutexLock lock(sink_mu_);
  return sink_;
}

}  // namespace quenlow::files
