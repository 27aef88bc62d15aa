/*
 * Serves path calls from a directory of the operating system and wraps descriptors as open files.
 * Paths go through resolve, which places them below root_, and then, except in RealPath, on to
 * system calls; a failure becomes an Error built from errno, the operation and the caller's own
 * path. OpenFile hands its descriptor to an OsFile, which owns it until Close or destruction.
 * ReadDir and ReadDirNames share one directory stream, opened at the first directory read, so both
 * advance the same position.
 */
#include "platform/fs/os_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"

namespace quenlow::fs {
namespace {

// An open descriptor, plus a directory stream once the directory is read.
class OsFile final : public File {
 public:
  OsFile(int fd, std::string name, std::string os_path)
      : fd_(fd), name_(std::move(name)), os_path_(std::move(os_path)) {}
  // A destructor has no one to report to; callers that care call Close themselves.
  ~OsFile() override { (void)Close(); }

  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  const std::string& Name() const override { return name_; }

  Result<size_t> Read(char* buf, size_t n) override {
    if (fd_ < 0) return closed("read");
    // A single successful read is returned as it is, even when shorter than n; the loop only
    // repeats calls interrupted by a signal.
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Error::Os(errno, "read", name_);
    }
  }

  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
    if (fd_ < 0) return closed("read");
    if (off < 0) return Error::Os(EINVAL, "readat", name_);
    size_t done = 0;
    // pread may return less than asked, so this goes on until n bytes or the end of the file. For
    // n = 100, results of 60 and then 0 give 60. The handle's own offset does not move.
    while (done < n) {
      ssize_t got = ::pread(fd_, buf + done, n - done, static_cast<off_t>(off + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return Error::Os(errno, "read", name_);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (fd_ < 0) return closed("seek");
    int w = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), w);
    if (pos < 0) return Error::Os(errno, "seek", name_);
    return static_cast<int64_t>(pos);
  }

  Error Write(std::string_view data) override {
    if (fd_ < 0) return closed("write");
    while (!data.empty()) {
      ssize_t put = ::write(fd_, data.data(), data.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return Error::Os(errno, "write", name_);
      }
      // A write may take only part of the data: if 4 of 10 bytes go out, the next turn sends the
      // other 6. After an error the caller is not told how many bytes were written.
      data.remove_prefix(static_cast<size_t>(put));
    }
    return {};
  }

  Error Truncate(int64_t size) override {
    if (fd_ < 0) return closed("truncate");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      return Error::Os(errno, "truncate", name_);
    }
    return {};
  }

  Result<FileStat> Stat() override {
    if (fd_ < 0) return closed("stat");
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Error::Os(errno, "stat", name_);
    return FromStat(Base(os_path_), st);
  }

  Result<std::vector<FileStat>> ReadDir(int n) override {
    std::vector<FileStat> out;
    Error err = readEntries(n, [&](const char* entry) -> Error {
      struct statx sx;
      if (StatxOf(::dirfd(dir_), entry, AT_SYMLINK_NOFOLLOW, sx) != 0) {
        // An entry removed since it was listed is simply no longer there.
        if (errno == ENOENT) return {};
        return Error::Os(errno, "lstat", Join(name_, entry));
      }
      out.push_back(FromStatx(entry, sx));
      return {};
    });
    if (!err.ok()) return err;
    return out;
  }

  Result<std::vector<std::string>> ReadDirNames(int n) override {
    std::vector<std::string> out;
    Error err = readEntries(n, [&](const char* entry) -> Error {
      out.emplace_back(entry);
      return {};
    });
    if (!err.ok()) return err;
    return out;
  }

  Error Close() override {
    if (fd_ < 0) return closed("close");
    if (dir_ != nullptr) {
      ::closedir(dir_);
      dir_ = nullptr;
    }
    int rc = ::close(fd_);
    // Cleared whatever close returned, so a second Close reports EBADF and cannot close a
    // descriptor number reused elsewhere. EINTR counts as success because Linux has already
    // released the descriptor by then.
    fd_ = -1;
    if (rc != 0 && errno != EINTR) return Error::Os(errno, "close", name_);
    return {};
  }

 private:
  Error closed(const char* op) const { return Error::Os(EBADF, op, name_); }

  // Calls visit for up to n further entries (all when n <= 0), skipping "." and "..".
  template <typename Visit>
  Error readEntries(int n, Visit visit) {
    if (fd_ < 0) return closed("readdirent");
    if (dir_ == nullptr) {
      // The stream takes its own descriptor so that Close releases both in a fixed order.
      int dup_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      if (dup_fd < 0) return Error::Os(errno, "readdirent", name_);
      dir_ = ::fdopendir(dup_fd);
      if (dir_ == nullptr) {
        // Saved because the close below may overwrite errno.
        int saved = errno;
        ::close(dup_fd);
        return Error::Os(saved, "readdirent", name_);
      }
    }
    int given = 0;
    while (n <= 0 || given < n) {
      // readdir returns null both at the end and on failure, and only a changed errno tells them
      // apart, so it is reset before each call.
      errno = 0;
      struct dirent* ent = ::readdir(dir_);
      if (ent == nullptr) {
        if (errno != 0) return Error::Os(errno, "readdirent", name_);
        break;
      }
      std::string_view entry = ent->d_name;
      if (entry == "." || entry == "..") continue;
      if (Error err = visit(ent->d_name); !err.ok()) return err;
      ++given;
    }
    return {};
  }

  int fd_;
  DIR* dir_ = nullptr;
  std::string name_;
  std::string os_path_;
};

}  // namespace

OsFs::OsFs(std::string_view root) : root_(Clean(root)) {}

Result<std::string> OsFs::resolve(std::string_view op, std::string_view path) const {
  // The system calls take C strings and would stop at an embedded NUL, acting on a shorter path
  // than the one given.
  if (path.find('\0') != std::string_view::npos) {
    return Error::Os(EINVAL, std::string(op), std::string(path));
  }
  // Cleaning a rooted path uses up any leading ".." before root_ is joined on: under root "/srv",
  // "../x" becomes "/x" and then "/srv/x". This works on the text alone.
  std::string inside = path.starts_with('/') ? Clean(path) : Clean(std::string("/").append(path));
  return Join(root_, inside);
}

Result<FileStat> OsFs::Stat(std::string_view path) {
  Result<std::string> os = resolve("stat", path);
  if (!os.ok()) return os.error();
  struct statx sx;
  if (StatxOf(AT_FDCWD, os->c_str(), 0, sx) != 0) {
    return Error::Os(errno, "stat", std::string(path));
  }
  // The name is the last element of the OS path, not of the caller's argument.
  return FromStatx(Base(*os), sx);
}

Result<FileStat> OsFs::Lstat(std::string_view path) {
  Result<std::string> os = resolve("lstat", path);
  if (!os.ok()) return os.error();
  struct statx sx;
  if (StatxOf(AT_FDCWD, os->c_str(), AT_SYMLINK_NOFOLLOW, sx) != 0) {
    return Error::Os(errno, "lstat", std::string(path));
  }
  return FromStatx(Base(*os), sx);
}

Result<std::unique_ptr<File>> OsFs::OpenFile(std::string_view path, int flags, FileMode perm) {
  Result<std::string> os = resolve("open", path);
  if (!os.ok()) return os.error();
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from passing to programs started later by exec.
    fd = ::open(os->c_str(), flags | O_CLOEXEC, ToUnixPerm(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::Os(errno, "open", std::string(path));
  return std::unique_ptr<File>(std::make_unique<OsFile>(fd, std::string(path), std::move(*os)));
}

Error OsFs::Mkdir(std::string_view path, FileMode perm) {
  Result<std::string> os = resolve("mkdir", path);
  if (!os.ok()) return os.error();
  if (::mkdir(os->c_str(), ToUnixPerm(perm)) != 0) {
    return Error::Os(errno, "mkdir", std::string(path));
  }
  return {};
}

namespace {

// Creates os_path and its missing parents; errors name the tree path the caller gave.
Error mkdirAllOs(const std::string& os_path, mode_t perm, std::string_view path) {
  struct stat st;
  // stat follows links, so a link to a directory counts as one. Any stat failure, not just ENOENT,
  // falls through, and the mkdir below then supplies the error.
  if (::stat(os_path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::Os(ENOTDIR, "mkdir", std::string(path));
  }
  std::string parent = Dir(os_path);
  // Stops where no shorter parent is left. For /r/a/b with only /r present, the calls go down to
  // /r, which returns at once, and then make /r/a and /r/a/b. A missing root_ is created in the
  // same way.
  if (parent != os_path && parent != "." && parent != "/") {
    if (Error err = mkdirAllOs(parent, perm, path); !err.ok()) return err;
  }
  if (::mkdir(os_path.c_str(), perm) != 0) {
    // Saved because lstat may overwrite the errno that is to be reported.
    int saved = errno;
    // Another thread or process may have made it meanwhile.
    if (::lstat(os_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error::Os(saved, "mkdir", std::string(path));
  }
  return {};
}

}  // namespace

Error OsFs::MkdirAll(std::string_view path, FileMode perm) {
  Result<std::string> os = resolve("mkdir", path);
  if (!os.ok()) return os.error();
  return mkdirAllOs(*os, ToUnixPerm(perm), path);
}

Error OsFs::Remove(std::string_view path) {
  Result<std::string> os = resolve("remove", path);
  if (!os.ok()) return os.error();
  if (*os == root_) return Error::Os(EBUSY, "remove", std::string(path));
  if (::unlink(os->c_str()) == 0) return {};
  // Kept before rmdir overwrites it. For a non-empty directory on Linux, unlink gives EISDIR and
  // rmdir gives ENOTEMPTY, which is reported; for a file that may not be unlinked, an ENOTDIR from
  // rmdir brings this value back.
  int unlink_errno = errno;
  if (::rmdir(os->c_str()) == 0) return {};
  int rmdir_errno = errno;
  // rmdir's complaint is the telling one unless the path simply is not a directory.
  return Error::Os(rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno, "remove",
                   std::string(path));
}

Error OsFs::Rename(std::string_view from, std::string_view to) {
  Result<std::string> os_from = resolve("rename", from);
  if (!os_from.ok()) return os_from.error();
  Result<std::string> os_to = resolve("rename", to);
  if (!os_to.ok()) return os_to.error();
  if (*os_from == root_ || *os_to == root_) return Error::Os(EBUSY, "rename", std::string(from));
  if (::rename(os_from->c_str(), os_to->c_str()) != 0) {
    return Error::Os(errno, "rename", std::string(from));
  }
  return {};
}

Error OsFs::Chtimes(std::string_view path, Time atime, Time mtime) {
  Result<std::string> os = resolve("chtimes", path);
  if (!os.ok()) return os.error();
  // utimensat expects the access time first and the modification time second. The flags value 0
  // makes it follow links.
  struct timespec times[2] = {ToTimespec(atime), ToTimespec(mtime)};
  if (::utimensat(AT_FDCWD, os->c_str(), times, 0) != 0) {
    return Error::Os(errno, "chtimes", std::string(path));
  }
  return {};
}

// Returns the joined path without asking the system, so links are not resolved and the path need
// not exist.
Result<std::string> OsFs::RealPath(std::string_view path) { return resolve("realpath", path); }

}  // namespace quenlow::fs
