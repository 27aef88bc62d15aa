#include "backend/files/name_sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "backend/files/index_keys.h"
#include "backend/files/temp_names.h"

namespace quenlow::files {
namespace {

// Above this many changed names, a directory whose entry holds fewer than four times as many
// names is read again instead of looking at each.
constexpr size_t kNamesBeforeReading = 32;

// Whether name can stand for an entry of a directory by itself.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Whether every element of key is a plain name.
bool plainKey(std::string_view key) {
  while (!key.empty()) {
    const size_t slash = key.find('/');
    if (!plainName(key.substr(0, slash))) return false;
    key = slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1);
  }
  return true;
}

// What name inside dir is now; nothing when that cannot be told (the directory is read then).
std::optional<NameState> lookAt(const Index& index, const std::string& dir,
                                const std::string& name) {
  NameState state;
  state.name = name;
  struct stat st;
  if (::lstat(keyPath(index.Root, childKey(dir, name)).c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) return std::nullopt;
    state.kind = NameState::Kind::kGone;
  } else if (S_ISDIR(st.st_mode)) {
    state.kind = NameState::Kind::kDirectory;
    state.ino = static_cast<uint64_t>(st.st_ino);
  } else {
    state.kind = NameState::Kind::kFile;
  }
  return state;
}

// The nearest directory of the index at or above key.
std::string nearestKnown(const Index& index, std::string key) {
  while (key != "/" && !index.hasDirectory(key)) key = parentKey(key);
  return key;
}

// Index::putNames, with the entries it removed unwatched, both under the watches' lock, when
// watches are given.
NamesOutcome putAndUnwatch(Index& index, const std::string& dir,
                           const std::vector<NameState>& states, uint64_t seq,
                           DirectoryWatches* watches) {
  if (watches == nullptr) return index.putNames(dir, states, seq);
  sync::MutexLock watch_table(watches->visitLock());
  NamesOutcome out = index.putNames(dir, states, seq);
  if (out.kind != NamesOutcome::Kind::kConflict && !out.removed.empty()) {
    watches->unwatch(out.removed);
  }
  return out;
}

}  // namespace

void syncNames(Index& index, const std::string& dir, std::vector<std::string> names,
               DirectoryWatches* watches, KnownDirectories known) {
  std::erase_if(names, [](const std::string& n) { return !plainName(n) || IsTempName(n); });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return;
  const bool unkeepable = std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return n.find(';') != std::string::npos;  // counted, not named: only a read tells
  });
  if (unkeepable || (names.size() > kNamesBeforeReading &&
                     static_cast<int64_t>(names.size()) * 4 > index.entryCount(dir))) {
    (void)syncDirectory(index, dir, watches);
    return;
  }

  NamesOutcome out;
  for (;;) {
    const Index::NameTurns turns = index.lockNames(dir, names);
    const uint64_t seq = index.changeSeq();
    std::vector<NameState> states;
    states.reserve(names.size());
    for (const std::string& name : names) {
      std::optional<NameState> state = lookAt(index, dir, name);
      if (!state) break;
      states.push_back(std::move(*state));
    }
    if (states.size() != names.size()) {  // a name could not be looked at: read them all
      out.kind = NamesOutcome::Kind::kNoEntry;
      break;
    }
    out = putAndUnwatch(index, dir, states, seq, watches);
    if (out.kind == NamesOutcome::Kind::kConflict) continue;
    break;
  }
  if (out.kind == NamesOutcome::Kind::kNoEntry) {
    (void)syncDirectory(index, dir, watches);
    return;
  }
  // New directories are watched before they are read (syncTree).
  for (const std::string& key : out.added) (void)syncTree(index, key, 1, watches);
  if (known == KnownDirectories::kReadAgain) {
    for (const std::string& key : out.kept) (void)syncDirectory(index, key, watches);
  }
}

void syncPaths(Index& index, const std::vector<std::string>& keys, DirectoryWatches* watches) {
  if (!index.hasDirectory("/")) return;
  std::set<std::string> reads;
  std::map<std::string, std::vector<std::string>> names_by_dir;
  for (const std::string& key : keys) {
    if (key.empty() || (key != "/" && (key[0] == '/' || key[0] == '\0'))) continue;  // outside
    if (key == "/" || !plainKey(key)) {
      reads.insert(key == "/" ? key : nearestKnown(index, parentKey(key)));
      continue;
    }
    // The highest directory new to the index on the way to key stands for everything below it.
    std::string named = key;
    while (named != "/" && !index.hasDirectory(parentKey(named))) named = parentKey(named);
    if (named == "/") continue;  // the root's entry went meanwhile
    names_by_dir[parentKey(named)].emplace_back(baseName(named));
  }
  for (const std::string& dir : reads) (void)syncDirectory(index, dir, watches);
  for (auto& [dir, names] : names_by_dir) {
    syncNames(index, dir, std::move(names), watches, KnownDirectories::kReadAgain);
  }
}

}  // namespace quenlow::files
