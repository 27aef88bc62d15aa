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
#include "backend/files/changes.h"
#include "backend/files/description_json.h"
#include "backend/files/file.h"
#include "backend/files/file_cache.h"
#include "backend/files/temp_names.h"
#include "backend/fileutils/receive.h"
#include "backend/http/auth.h"
#include "backend/http/file_options.h"
#include "backend/http/utils.h"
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

  fileutils::ReceiveOptions opts;
  opts.replace = true;
  opts.perm = fs::ToUnixPerm(kNewFilePerm);
  if (exists) opts.like = &old;
  opts.name = dst;
  Result<struct stat> written = fileutils::Receive(*target, in, opts);
  if (!written.ok()) return written.error();
  return fs::FromStat(fs::Base(dst), *written);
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
  if (os.ok()) {
    Result<fs::FileStat> written = replaceOnDisk(*os, dst, in);
    // The stored descriptions of the file and its folder (what listings answer from) go.
    if (written.ok()) files::PathsChanged({*os});
    return written;
  }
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
