#include "backend/fileutils/place.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "backend/files/temp_names.h"
#include "platform/fs/early_writeback.h"
#include "platform/fs/os_tree.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace quenlow::fileutils {
namespace {

// Bodies arrive in pieces of up to this size: large writes keep the disk streaming.
constexpr size_t kReceiveBuffer = 1 << 20;
constexpr int kTempAttempts = 8;

Error renameOs(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::Os(errno, "rename", from);
  return {};
}

// Removes what is left of a replaced or abandoned entry; a failure only leaves a temporary that
// the next start sweeps.
void discard(const std::string& temp) {
  if (Error err = fs::RemoveTree(temp); !err.ok() && err.Errno() != ENOENT) {
    log::Printf("files: cannot remove %s: %v", temp.c_str(), err);
  }
}

// A new file at a fresh temporary path beside dst; removed again unless kept.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Error Open(const std::string& dst, mode_t perm) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      Result<std::string> path = TempBeside(dst);
      if (!path.ok()) return path.error();
      int fd;
      do {
        fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(*path);
        return {};
      }
      if (errno != EEXIST) return Error::Os(errno, "open", dst);
    }
    return Error::Os(EEXIST, "open", dst);
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  Error Close(const std::string& dst) {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return Error::Os(errno, "close", dst);
    return {};
  }

  // The file now lives elsewhere: nothing to remove.
  void Keep() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

Error writeAll(int fd, const char* data, size_t n, const std::string& dst) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error::Os(errno, "write", dst);
    }
    data += w;
    n -= size_t(w);
  }
  return {};
}

}  // namespace

Result<std::string> TempBeside(const std::string& os_path) {
  const std::string clean = fs::Clean(os_path);
  Result<std::string> name = files::ServerTempNames().Make(fs::Base(clean));
  if (!name.ok()) return name.error();
  return fs::Join(fs::Dir(clean), *name);
}

Error Place(const std::string& from, const std::string& dst, bool replace) {
  if (!replace) return fs::RenameNoReplace(from, dst);
  Error swapped = fs::RenameExchange(from, dst);
  if (swapped.ok()) {
    // from now names the old entry: out of sight first, then gone.
    const bool hidden = files::IsTempName(fs::Base(fs::Clean(from)));
    std::string old = from;
    if (!hidden) {
      Result<std::string> aside = TempBeside(from);
      if (aside.ok() && renameOs(from, *aside).ok()) old = *aside;
    }
    discard(old);
    return {};
  }
  // Nothing to swap with: the destination went meanwhile.
  if (swapped.Errno() == ENOENT) return fs::RenameNoReplace(from, dst);
  if (swapped.Errno() != ENOTSUP) return swapped;
  // No swap on this file system: the old entry steps aside, and comes back if the new one
  // cannot take its place.
  Result<std::string> aside = TempBeside(dst);
  if (!aside.ok()) return aside.error();
  if (Error err = renameOs(dst, *aside); !err.ok()) return err;
  if (Error err = fs::RenameNoReplace(from, dst); !err.ok()) {
    (void)renameOs(*aside, dst);
    return err;
  }
  discard(*aside);
  return {};
}

Error Remove(const std::string& os_path) {
  Result<std::string> aside = TempBeside(os_path);
  if (!aside.ok()) return aside.error();
  if (Error err = fs::RenameNoReplace(os_path, *aside); !err.ok()) return err;
  if (Error err = fs::RemoveTree(*aside); !err.ok()) {
    if (Error back = fs::RenameNoReplace(*aside, os_path); !back.ok()) {
      log::Printf("files: cannot put back %s: %v", os_path.c_str(), back);
    }
    return err;
  }
  return {};
}

Error Copy(const std::string& src, const std::string& dst, bool replace) {
  Result<std::string> temp = TempBeside(dst);
  if (!temp.ok()) return temp.error();
  Result<fs::CopyStats> copied = fs::CopyTree(src, *temp);
  if (!copied.ok()) {
    discard(*temp);
    return copied.error();
  }
  if (Error err = Place(*temp, dst, replace); !err.ok()) {
    discard(*temp);
    return err;
  }
  return {};
}

Error Move(const std::string& src, const std::string& dst, bool replace) {
  Error err = Place(src, dst, replace);
  if (err.Errno() != EXDEV) return err;
  if (Error copied = Copy(src, dst, replace); !copied.ok()) return copied;
  return fs::RemoveTree(src);
}

Result<struct stat> Receive(const std::string& dst, io::Reader& in, const ReceiveOptions& opts) {
  TempFile tmp;
  if (Error err = tmp.Open(dst, opts.perm); !err.ok()) return err;
  std::unique_ptr<char[]> buf(new char[kReceiveBuffer]);
  fs::EarlyWriteback ahead(tmp.fd());
  bool ended = false;
  while (!ended) {
    // A socket hands over what has arrived, often a few kilobytes: the buffer is filled first,
    // so the disk sees large writes.
    size_t filled = 0;
    while (filled < kReceiveBuffer) {
      Result<size_t> n = in.Read(buf.get() + filled, kReceiveBuffer - filled);
      if (!n.ok()) return n.error();
      if (*n == 0) {
        ended = true;
        break;
      }
      filled += *n;
    }
    if (Error err = writeAll(tmp.fd(), buf.get(), filled, dst); !err.ok()) return err;
    if (opts.sync) ahead.Wrote(filled);
  }
  if (opts.sync && ::fdatasync(tmp.fd()) != 0) return Error::Os(errno, "sync", dst);
  struct stat st;
  if (::fstat(tmp.fd(), &st) != 0) return Error::Os(errno, "stat", dst);
  if (Error err = tmp.Close(dst); !err.ok()) return err;
  Error placed = opts.replace ? renameOs(tmp.path(), dst) : fs::RenameNoReplace(tmp.path(), dst);
  if (!placed.ok()) return placed;
  tmp.Keep();
  return st;
}

}  // namespace quenlow::fileutils
