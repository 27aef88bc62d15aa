/*
 * Brings an index up to date after given OS paths changed. Each path is cleaned, filtered and made
 * into an index key; outdated descriptions are dropped first, and then the keys go to the change
 * sink if one is set, or straight to syncPaths.
 */
#include "backend/files/changes.h"

#include <sys/stat.h>

#include <memory>

#include "backend/files/index_keys.h"
#include "backend/files/temp_names.h"
#include "backend/files/name_sync.h"
#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

bool underRoot(const std::string& path, const std::string& root) {
  if (path == root) return true;
  // The closing slash keeps "/srv/users2" from counting as under "/srv/users".
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  return path.starts_with(prefix);
}

}  // namespace

void ApplyPathChanges(Index& index, const std::vector<std::string>& os_paths) {
  std::vector<std::string> keys;
  std::vector<std::string> drops;
  for (const std::string& raw : os_paths) {
    const std::string path = fs::Clean(raw);
    if (!underRoot(path, index.Root) || IsTempName(fs::Base(path))) continue;
    const std::string key = makeIndexPath(path, index.Root);
    struct stat st;
    // A removed path fails lstat, so the stored description and the index entry must tell whether
    // it was a directory. A link to a directory does not count as one.
    const bool is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::shared_ptr<const FileInfo> stored = index.storedMetadata(key);
    // Only a directory has anything under it; a file's change stays cheap in a large index.
    if (is_dir || (stored != nullptr && stored->IsDir) || index.hasDirectory(key)) {
      index.DropFileMetadataTree(key);
    }
    drops.push_back(key);
    if (key != "/") {
      drops.push_back(parentKey(key));
      drops.push_back(parentKey(parentKey(key)));
    }
    keys.push_back(key);
  }
  if (keys.empty()) return;
  index.dropDescriptions(drops);

  if (std::shared_ptr<Index::ChangeSink> sink = index.changeSink()) {
    sink->pathsChanged(keys);
  } else {
    syncPaths(index, keys);
  }
}

void PathsChanged(const std::vector<std::string>& os_paths) {
  ApplyPathChanges(*Indexes().rootIndex(), os_paths);
}

}  // namespace quenlow::files
