#include "backend/http/resource.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "backend/errors/errors.h"
#include "backend/files/description_json.h"
#include "backend/files/file.h"
#include "backend/files/file_cache.h"
#include "backend/files/temp_names.h"
#include "backend/http/auth.h"
#include "backend/http/file_options.h"
#include "backend/http/utils.h"
#include "platform/fs/early_writeback.h"
#include "platform/fs/open_regular.h"
#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"

namespace quenlow::http {
namespace {

constexpr fs::FileMode kNewFilePerm = 0775;
// The kernel's own limit on links met while resolving one path.
constexpr int kMaxLinks = 40;
// Random names practically never collide; a few retries cover one that does.
constexpr int kTempAttempts = 8;

Error notRegular(std::string_view dst) {
  return Error::New(fmt::format("open {}: not a regular file", dst));
}

Error isDirectory(std::string_view dst) { return Error::Os(EISDIR, "open", std::string(dst)); }

// A server temporary name beside the target, unique to this upload: never listed, and swept
// at the next start when a crash leaves it behind.
Result<std::string> tempName(std::string_view base) { return files::ServerTempNames().Make(base); }

// Writes all of each piece to a descriptor, starting the disk's writing of each window of the file
// as it fills, for the flush that ends it.
class FdWriter final : public io::Writer {
 public:
  FdWriter(int fd, std::string_view name) : fd_(fd), name_(name), ahead_(fd) {}
  Error Write(std::string_view data) override {
    const size_t size = data.size();
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::Os(errno, "write", std::string(name_));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    ahead_.Wrote(size);
    return {};
  }

 private:
  int fd_;
  std::string_view name_;
  fs::EarlyWriteback ahead_;
};

// Copies in into out in writes of kPutPieceSize, each filled from as many reads as it takes:
// a request body arrives a socket read (some dozens of KiB) at a time, and a write per read
// would cost a system call and a trip into the file system per piece.
Result<uint64_t> copyInLargeWrites(io::Writer& out, io::Reader& in) {
  auto buf = std::make_unique<char[]>(kPutPieceSize);
  uint64_t total = 0;
  for (bool ended = false; !ended;) {
    size_t filled = 0;
    while (filled < kPutPieceSize) {
      Result<size_t> n = in.Read(buf.get() + filled, kPutPieceSize - filled);
      if (!n.ok()) return n.error();
      if (*n == 0) {
        ended = true;
        break;
      }
      filled += *n;
    }
    if (filled == 0) break;
    if (Error err = out.Write(std::string_view(buf.get(), filled)); !err.ok()) return err;
    total += filled;
  }
  return total;
}

// A temporary file on disk being filled: closed and removed on every way out, unless it was
// renamed into place.
class OsTempFile {
 public:
  OsTempFile() = default;
  OsTempFile(const OsTempFile&) = delete;
  OsTempFile& operator=(const OsTempFile&) = delete;
  ~OsTempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates a new file in dir (empty or ending in "/") with mode (before the umask).
  Error Open(const std::string& dir, std::string_view base, mode_t mode, std::string_view dst) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      Result<std::string> name = tempName(base);
      if (!name.ok()) return name.error();
      std::string path = dir + *name;
      int fd;
      do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(path);
        return {};
      }
      if (errno != EEXIST) return Error::Os(errno, "open", std::string(dst));
    }
    return Error::Os(EEXIST, "open", std::string(dst));
  }

  int fd() const { return fd_; }

  Error Close(std::string_view dst) {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return Error::Os(errno, "close", std::string(dst));
    return {};
  }

  Error RenameTo(const std::string& target, std::string_view dst) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return Error::Os(errno, "rename", std::string(dst));
    }
    path_.clear();
    return {};
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// The file a write to path lands in: links at the end of path followed as open(2) follows
// them, also a dangling one (whose target the write creates). The result names no link.
Result<std::string> resolveLinks(std::string path, std::string_view dst) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return Error::Os(errno, "open", std::string(dst));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return Error::Os(errno, "open", std::string(dst));
    if (static_cast<size_t>(n) == sizeof buf)
      return Error::Os(ENAMETOOLONG, "open", std::string(dst));
    std::string target(buf, static_cast<size_t>(n));
    // Not cleaned: ".." after a linked directory means what the kernel makes of it.
    if (!target.empty() && target.front() == '/') {
      path = std::move(target);
    } else {
      path = std::string(fs::Split(path).first) + target;
    }
  }
  return Error::Os(ELOOP, "open", std::string(dst));
}

// writeFile for a tree with operating-system paths; os_path is dst's.
Result<fs::FileStat> replaceOnDisk(const std::string& os_path, std::string_view dst,
                                   io::Reader& in) {
  Result<std::string> target = resolveLinks(os_path, dst);
  if (!target.ok()) return target.error();
  struct stat old;
  bool exists = false;
  if (::stat(target->c_str(), &old) == 0) {
    exists = true;
    if (S_ISDIR(old.st_mode)) return isDirectory(dst);
    if (!S_ISREG(old.st_mode)) return notRegular(dst);
  } else if (errno != ENOENT) {
    return Error::Os(errno, "open", std::string(dst));
  }

  const auto [dir, base] = fs::Split(*target);
  OsTempFile tmp;
  const mode_t mode = exists ? 0600 : fs::ToUnixPerm(kNewFilePerm);
  if (Error err = tmp.Open(std::string(dir), base, mode, dst); !err.ok()) return err;
  if (exists) {
    struct stat now;
    if (::fstat(tmp.fd(), &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
      // Only a privileged process may give the file back to its owner; otherwise it stays the
      // process's, as any new file would.
      const int rc = ::fchown(tmp.fd(), old.st_uid, old.st_gid);
      (void)rc;
    }
    if (::fchmod(tmp.fd(), old.st_mode & 0777) != 0) {
      return Error::Os(errno, "chmod", std::string(dst));
    }
  }

  FdWriter out(tmp.fd(), dst);
  Result<uint64_t> copied = copyInLargeWrites(out, in);
  if (!copied.ok()) return copied.error();
  if (::fsync(tmp.fd()) != 0) return Error::Os(errno, "sync", std::string(dst));
  struct stat written;
  if (::fstat(tmp.fd(), &written) != 0) return Error::Os(errno, "stat", std::string(dst));
  if (Error err = tmp.Close(dst); !err.ok()) return err;
  if (Error err = tmp.RenameTo(*target, dst); !err.ok()) return err;
  return fs::FromStat(fs::Base(dst), written);
}

// A temporary file of a tree being filled: closed and removed on every way out, unless it was
// renamed into place.
class TreeTempFile {
 public:
  explicit TreeTempFile(fs::Fs& tree) : tree_(tree) {}
  TreeTempFile(const TreeTempFile&) = delete;
  TreeTempFile& operator=(const TreeTempFile&) = delete;
  ~TreeTempFile() {
    file_.reset();
    // Clean-up on the way out: the error that made the caller leave is the one reported.
    if (!path_.empty()) (void)tree_.Remove(path_);
  }

  Error Open(const std::string& dir, std::string_view base, fs::FileMode perm) {
    Error last;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      Result<std::string> name = tempName(base);
      if (!name.ok()) return name.error();
      std::string path = fs::Join(dir, *name);
      Result<std::unique_ptr<fs::File>> f = tree_.OpenFile(path, O_RDWR | O_CREAT | O_EXCL, perm);
      if (f.ok()) {
        file_ = std::move(*f);
        path_ = std::move(path);
        return {};
      }
      if (!fs::IsExist(f.error())) return f.error();
      last = f.error();
    }
    return last;
  }

  fs::File& file() { return *file_; }

  Error Close() {
    Error err = file_->Close();
    file_.reset();
    return err;
  }

  Error RenameTo(std::string_view target) {
    if (Error err = tree_.Rename(path_, target); !err.ok()) return err;
    path_.clear();
    return {};
  }

 private:
  fs::Fs& tree_;
  std::unique_ptr<fs::File> file_;
  std::string path_;
};

// writeFile for a tree without operating-system paths (and so without links).
Result<fs::FileStat> replaceInTree(fs::Fs& tree, std::string_view dst, io::Reader& in) {
  fs::FileMode perm = kNewFilePerm;
  Result<fs::FileStat> old = tree.Stat(dst);
  if (old.ok()) {
    if (old->IsDir()) return isDirectory(dst);
    if (!old->mode.IsRegular()) return notRegular(dst);
    perm = old->mode.Perm();
  } else if (!fs::IsNotExist(old.error())) {
    return old.error();
  }

  const std::string clean = fs::Join("/", dst);
  TreeTempFile tmp(tree);
  if (Error err = tmp.Open(fs::Dir(clean), fs::Base(clean), perm); !err.ok()) return err;
  Result<uint64_t> copied = io::Copy(tmp.file(), in);
  if (!copied.ok()) return copied.error();
  Result<fs::FileStat> written = tmp.file().Stat();
  if (!written.ok()) return written.error();
  if (Error err = tmp.Close(); !err.ok()) return err;
  if (Error err = tmp.RenameTo(dst); !err.ok()) return err;
  written->name = fs::Base(clean);
  return written;
}

Reply noTree(const data& d) {
  return {500, Error::New("user " + d.user->Username + " has no file tree")};
}

// The description as JSON, a directory's entries read from where they are stored and written
// as they are read. Only the client can fail the reply once it has begun.
Reply renderDescription(web::ResponseWriter& w, const files::Description& file) {
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  const files::ListingView* entries = file.entries ? &*file.entries : nullptr;
  if (Error err = files::WriteDescriptionJSON(w, file.info, entries); !err.ok()) return {0, err};
  return {0, {}};
}

Reply resourceGet(web::ResponseWriter& w, web::Request& r, data& d) {
  if (!d.user->Fs) return noTree(d);
  files::FileOptions opts = fileOptionsFor(d, r.url.path);
  opts.Expand = true;
  opts.Content = true;
  Result<files::Description> file = files::DescribeFaster(opts);
  if (!file.ok()) return {errToStatus(file.error()), file.error()};
  files::FileInfo& info = file->info;

  if (info.IsDir) {
    if (info.Listing) info.Listing->Sorting = d.user->Sorting;
    return renderDescription(w, *file);
  }
  const std::string algo = r.Query().Get("checksum");
  if (!algo.empty()) {
    if (Error err = info.Checksum(algo); !err.ok()) {
      if (Is(err, errors::ErrInvalidOption)) return {400, {}};
      // A pipe or a device has no content to sum: asking for it is the client's mistake.
      if (Is(err, fs::ErrNotRegular)) return {400, err};
      return {500, err};
    }
  }
  return renderDescription(w, *file);
}

Reply resourcePut(web::ResponseWriter& w, web::Request& r, data& d) {
  io::StringReader empty("");
  return saveFile(w, d, r.url.path, r.body ? *r.body : empty);
}

}  // namespace

Reply saveFile(web::ResponseWriter& w, data& d, const std::string& path, io::Reader& body) {
  if (!d.user->Perm.Modify || !d.Check(path)) return {403, {}};
  if (path.ends_with('/')) return {405, {}};
  if (!d.user->Fs) return noTree(d);
  const std::shared_ptr<fs::Fs> tree = d.user->Fs;
  Result<fs::FileStat> existing = tree->Stat(path);
  if (!existing.ok()) {
    if (fs::IsNotExist(existing.error())) return {404, {}};
    return {500, existing.error()};
  }

  Error err = d.runner().RunHook(
      [&]() -> Error {
        Result<fs::FileStat> written = writeFile(*tree, path, body);
        if (!written.ok()) return written.error();
        w.Header().Set("ETag", etagOf(*written));
        return {};
      },
      "save", path, "", *d.user);
  return {errToStatus(err), err};
}

namespace {

Reply diskUsageFunc(web::ResponseWriter& w, web::Request& r, data& d) {
  if (!d.user->Fs) return noTree(d);
  files::FileOptions opts = fileOptionsFor(d, r.url.path);
  Result<files::FileInfo> file = files::FileInfoFaster(opts);
  if (!file.ok()) return {errToStatus(file.error()), file.error()};
  if (!file->IsDir) return renderJSON(w, r, DiskUsageResponse{});

  // A tree without operating-system paths lies on no file system the host could measure.
  Result<std::string> os = opts.Fs->RealPath(file->Path);
  if (!os.ok()) return {errToStatus(os.error()), os.error()};
  Result<fs::DiskStats> stats = fs::StatFilesystem(*os);
  if (!stats.ok()) return {errToStatus(stats.error()), stats.error()};
  DiskUsageResponse usage;
  usage.Total = stats->total_blocks * stats->block_size;
  const uint64_t used_blocks =
      stats->total_blocks > stats->free_blocks ? stats->total_blocks - stats->free_blocks : 0;
  usage.Used = used_blocks * stats->block_size;
  return renderJSON(w, r, usage);
}

}  // namespace

const handleFunc resourceGetHandler = withUser(resourceGet);
const handleFunc resourcePutHandler = withUser(resourcePut);
const handleFunc diskUsage = withUser(diskUsageFunc);

const json::Table<DiskUsageResponse>& DiskUsageResponse::JsonTable() {
  static const json::Table<DiskUsageResponse> table(
      "DiskUsageResponse", {
                               json::Member("Total", "total", &DiskUsageResponse::Total),
                               json::Member("Used", "used", &DiskUsageResponse::Used),
                           });
  return table;
}

std::string etagOf(const fs::FileStat& info) {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(info.mod_time.time_since_epoch())
          .count();
  return fmt::format("\"{:x}{:x}\"", nanos, info.size);
}

Result<fs::FileStat> writeFile(fs::Fs& tree, std::string_view dst, io::Reader& in) {
  const std::string_view dir = fs::Split(dst).first;
  if (!dir.empty()) {
    if (Error err = tree.MkdirAll(dir, kNewFilePerm); !err.ok()) return err;
  }
  Result<std::string> os = tree.RealPath(dst);
  if (os.ok()) return replaceOnDisk(*os, dst, in);
  if (os.error().Errno() != ENOTSUP) return os.error();
  return replaceInTree(tree, dst, in);
}

const std::unordered_map<PreviewSize, std::string> _PreviewSizeMap = {
    {PreviewSize::kThumb, "thumb"},
    {PreviewSize::kBig, "big"},
};
const std::unordered_map<std::string, PreviewSize> _PreviewSizeValue = {
    {"thumb", PreviewSize::kThumb},
    {"big", PreviewSize::kBig},
};

}  // namespace quenlow::http
