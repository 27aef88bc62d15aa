#include "backend/files/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "backend/files/index_keys.h"
#include "backend/files/temp_names.h"

namespace quenlow::files {
namespace {

// An open directory stream, closed when the handle goes.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

 private:
  DIR* dir_;
};

}  // namespace

bool isGone(const Error& err) {
  return err.Errno() == ENOENT || err.Errno() == ENOTDIR || err.Errno() == ELOOP;
}

Result<DirectoryListing> readDirectory(std::string_view root, std::string_view key) {
  const std::string path = keyPath(root, key);
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Only real directories are read below the root: one swapped for a link since its parent was
  // listed is not followed.
  if (key != "/") flags |= O_NOFOLLOW;
  int fd = open(path.c_str(), flags);
  if (fd < 0) return Error::Os(errno, "open", path);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    close(fd);
    return Error::Os(e, "open", path);
  }
  DirStream stream(dir);

  DirectoryListing out;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) break;  // the end, or a read error: keep what was read
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    std::string_view entry(name, std::strlen(name));
    if (IsTempName(entry)) continue;  // the server's own files being written
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      out.subdirs.push_back(Subdirectory{std::string(entry), static_cast<uint64_t>(e->d_ino)});
      continue;
    }
    if (entry.find(';') != std::string_view::npos) {
      ++out.skipped;
      continue;
    }
    if (!out.files.empty()) out.files.push_back(';');
    out.files.append(entry);
    ++out.fileCount;
  }
  // Exactly sized: the index keeps it for a long time.
  out.files.shrink_to_fit();
  std::sort(out.subdirs.begin(), out.subdirs.end(),
            [](const Subdirectory& a, const Subdirectory& b) { return a.name < b.name; });
  out.subdirs.shrink_to_fit();
  return out;
}

}  // namespace quenlow::files
