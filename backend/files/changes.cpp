#include "backend/files/changes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "backend/files/temp_names.h"
#include "platform/fs/path.h"

namespace quenlow::files {
namespace {

bool underRoot(const std::string& path, const std::string& root) {
  if (path == root) return true;
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  return path.starts_with(prefix);
}

std::string parentKey(const std::string& key) {
  if (key == "/") return "/";
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? "/" : key.substr(0, slash);
}

std::string childKey(const std::string& key, std::string_view name) {
  return key == "/" ? std::string(name) : key + "/" + std::string(name);
}

// The index entry of the directory at path (its file names), and the names of its real
// subdirectories. False when path is no readable directory (links are not followed).
bool readEntry(const std::string& path, Directory& entry, std::vector<std::string>* subdirs) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || IsTempName(name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      if (subdirs != nullptr) subdirs->emplace_back(name);
    } else if (name.find(';') == std::string_view::npos) {
      if (!entry.Files.empty()) entry.Files.push_back(';');
      entry.Files.append(name);
    }
  }
  ::closedir(dir);
  return true;
}

// The entries of the tree at path (key under the index), read before the index is locked.
void readTree(const std::string& path, const std::string& key,
              std::vector<std::pair<std::string, Directory>>& out) {
  Directory entry;
  std::vector<std::string> subdirs;
  if (!readEntry(path, entry, &subdirs)) return;
  out.emplace_back(key, std::move(entry));
  for (const std::string& sub : subdirs) readTree(fs::Join(path, sub), childKey(key, sub), out);
}

// Adds name to or removes it from a ";"-joined list of names.
void setFileName(std::string& files, std::string_view name, bool present) {
  if (name.find(';') != std::string_view::npos) return;
  size_t pos = 0;
  while (pos <= files.size()) {
    size_t end = files.find(';', pos);
    if (end == std::string::npos) end = files.size();
    if (std::string_view(files).substr(pos, end - pos) == name) {
      if (present) return;
      // Remove the name and one separator beside it.
      if (end < files.size()) {
        files.erase(pos, end - pos + 1);
      } else {
        files.erase(pos == 0 ? 0 : pos - 1);
      }
      return;
    }
    pos = end + 1;
  }
  if (!present) return;
  if (!files.empty()) files.push_back(';');
  files.append(name);
}

void eraseTree(std::unordered_map<std::string, Directory>& dirs, const std::string& key) {
  if (key == "/") {
    dirs.clear();
    return;
  }
  const std::string prefix = key + "/";
  for (auto it = dirs.begin(); it != dirs.end();) {
    if (it->first == key || it->first.starts_with(prefix)) {
      it = dirs.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void ApplyPathChanges(Index& index, const std::vector<std::string>& os_paths) {
  for (const std::string& raw : os_paths) {
    const std::string path = fs::Clean(raw);
    const std::string name = fs::Base(path);
    if (!underRoot(path, index.Root) || IsTempName(name)) continue;
    const std::string key = makeIndexPath(path, index.Root);
    struct stat st;
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    const bool is_dir = exists && S_ISDIR(st.st_mode);

    std::shared_ptr<const FileInfo> stored = index.storedMetadata(key);
    bool was_dir = stored != nullptr && stored->IsDir;
    {
      std::shared_lock lock(index.mu);
      was_dir = was_dir || index.Directories.count(key) != 0;
    }
    // Only a directory has anything under it; a file's change stays cheap in a large index.
    if (is_dir || was_dir) {
      index.DropFileMetadataTree(key);
    } else {
      index.DropFileMetadata(key);
    }
    if (key != "/") index.DropFileMetadata(parentKey(key));

    std::vector<std::pair<std::string, Directory>> fresh;
    if (is_dir) readTree(path, key, fresh);
    std::unique_lock lock(index.mu);
    if (is_dir || was_dir) eraseTree(index.Directories, key);
    for (auto& [k, entry] : fresh) index.Directories[k] = std::move(entry);
    if (key != "/") {
      auto parent = index.Directories.find(parentKey(key));
      if (parent != index.Directories.end()) {
        setFileName(parent->second.Files, name, exists && !is_dir);
      }
    }
  }
}

void PathsChanged(const std::vector<std::string>& os_paths) {
  ApplyPathChanges(*Indexes().rootIndex(), os_paths);
}

}  // namespace quenlow::files
