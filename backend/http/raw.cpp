#include "backend/http/raw.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "backend/files/file_cache.h"
#include "backend/files/temp_names.h"
#include "backend/fileutils/common_prefix.h"
#include "backend/http/auth.h"
#include "backend/http/content_reply.h"
#include "backend/http/file_options.h"
#include "backend/http/utils.h"
#include "platform/fs/open_regular.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"
#include "platform/web/escape.h"
#include "platform/web/file_content.h"

namespace quenlow::http {
namespace {

std::string attachment(std::string_view name) {
  return "attachment; filename*=utf-8''" + web::PathEscape(name);
}

// O_NONBLOCK keeps the open itself from waiting on a pipe that replaced the reported file in
// the meantime; the report on the open handle then tells what was really opened.
Result<std::unique_ptr<fs::File>> openNonBlocking(fs::Fs& tree, const std::string& path) {
  return tree.OpenFile(path, O_RDONLY | O_NONBLOCK, 0);
}

int64_t unixSeconds(fs::Time t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// Which directory a path is, across links: device and inode of its operating-system path.
struct DirIdentity {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const DirIdentity&, const DirIdentity&) = default;
};

// None for a tree without operating-system paths: such a tree has no links, so no cycles.
std::optional<DirIdentity> identityOf(fs::Fs& tree, const std::string& path) {
  Result<std::string> os = tree.RealPath(path);
  if (!os.ok()) return std::nullopt;
  struct stat st;
  if (::stat(os->c_str(), &st) != 0) return std::nullopt;
  return DirIdentity{st.st_dev, st.st_ino};
}

// Remembers the first failure of the reply, so that archiving stops for a client that is gone
// instead of walking (and logging) the rest of the tree.
class ReplyStream final : public io::Writer {
 public:
  explicit ReplyStream(web::ResponseWriter& w) : w_(w) {}
  Error Write(std::string_view data) override {
    if (!err_.ok()) return err_;
    err_ = w_.Write(data);
    return err_;
  }
  bool failed() const { return !err_.ok(); }

 private:
  web::ResponseWriter& w_;
  Error err_;
};

// One archiving run: what stays the same from item to item.
struct ArchiveJob {
  ArchiveJob(archive::Writer& writer, data& d, fs::Fs& tree, const std::string& commonPath,
             const ReplyStream* out)
      : writer(writer), d(d), tree(tree), commonPath(commonPath), out(out) {}

  archive::Writer& writer;
  data& d;
  fs::Fs& tree;
  const std::string& commonPath;
  // The reply when it is watched; null when the caller watches the output itself.
  const ReplyStream* out;
  // The directories being archived on the current path, outermost first.
  std::vector<DirIdentity> ancestors;

  bool stopped() const { return out != nullptr && out->failed(); }
};

std::string memberName(const std::string& path, const std::string& commonPath, bool isDir) {
  if (path == commonPath) return isDir ? std::string() : fs::Base(path);
  std::string_view rest = path;
  if (rest.substr(0, commonPath.size()) == commonPath) rest.remove_prefix(commonPath.size());
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

Error addItem(ArchiveJob& job, const std::string& path) {
  if (!job.d.Check(path)) return {};
  Result<fs::FileStat> info = job.tree.Stat(path);
  if (!info.ok()) return info.error();
  if (!info->IsDir() && !info->mode.IsRegular()) return {};

  Result<std::unique_ptr<fs::File>> file = openNonBlocking(job.tree, path);
  if (!file.ok()) return file.error();
  // The member describes what was opened, so its size is the size of the bytes read.
  Result<fs::FileStat> opened = (*file)->Stat();
  if (!opened.ok()) return opened.error();
  const bool isDir = opened->IsDir();
  if (!isDir && !opened->mode.IsRegular()) return {};

  std::optional<DirIdentity> id;
  if (isDir) {
    id = identityOf(job.tree, path);
    if (id && std::find(job.ancestors.begin(), job.ancestors.end(), *id) != job.ancestors.end()) {
      return Error::New(path + ": link to a directory that is being archived above it");
    }
  }

  const std::string name = memberName(path, job.commonPath, isDir);
  const int64_t mtime = unixSeconds(opened->mod_time);
  const uint32_t mode = fs::ToUnixPerm(opened->mode);
  if (!isDir) {
    return job.writer.AddFile(name, static_cast<uint64_t>(std::max<int64_t>(opened->size, 0)),
                              mtime, mode, **file);
  }
  if (!name.empty()) {
    if (Error err = job.writer.AddDirectory(name, mtime, mode); !err.ok()) return err;
  }

  Result<std::vector<std::string>> names = (*file)->ReadDirNames(0);
  if (!names.ok()) return names.error();
  if (id) job.ancestors.push_back(*id);
  for (const std::string& entry : *names) {
    if (job.stopped()) break;
    if (files::IsTempName(entry)) continue;
    const std::string child = fs::Join(path, entry);
    if (Error err = addItem(job, child); !err.ok())
      log::Printf("Failed to archive %s: %v", child, err);
  }
  if (id) job.ancestors.pop_back();
  return {};
}

const struct {
  std::string_view algo;
  archive::Format format;
} kFormats[] = {
    {"", archive::Format::kZip},        {"zip", archive::Format::kZip},
    {"true", archive::Format::kZip},    {"tar", archive::Format::kTar},
    {"targz", archive::Format::kTarGz}, {"tarbz2", archive::Format::kTarBz2},
    {"tarxz", archive::Format::kTarXz}, {"tarlz4", archive::Format::kTarLz4},
    {"tarsz", archive::Format::kTarSz},
};

Reply rawHandlerFunc(web::ResponseWriter& w, web::Request& r, data& d) {
  if (!d.user->Perm.Download) return {202, {}};
  if (!d.user->Fs) return {500, Error::New("user " + d.user->Username + " has no file tree")};
  Result<files::FileInfo> file = files::FileInfoFaster(fileOptionsFor(d, r.url.path));
  if (!file.ok()) return {errToStatus(file.error()), file.error()};
  if (files::IsNamedPipe(file->Mode)) {
    setContentDisposition(w, r, *file);
    return {0, {}};
  }
  if (file->IsDir) return rawDirHandler(w, r, d, *file);
  return rawFileHandler(w, r, *file);
}

}  // namespace

const handleFunc rawHandler = withUser(rawHandlerFunc);

void setContentDisposition(web::ResponseWriter& w, const web::Request& r,
                           const files::FileInfo& file) {
  if (r.Query().Get("inline") == "true") {
    w.Header().Set("Content-Disposition", "inline");
  } else {
    w.Header().Set("Content-Disposition", attachment(file.Name));
  }
}

Reply rawFileHandler(web::ResponseWriter& w, web::Request& r, const files::FileInfo& file) {
  if (!file.Fs) return {500, Error::New("open " + file.Path + ": no file tree")};
  Result<fs::OpenedRegular> opened = fs::OpenRegular(*file.Fs, file.Path, file.Mode);
  if (!opened.ok()) return {500, opened.error()};
  setContentDisposition(w, r, file);
  w.Header().Set("Cache-Control", "private");
  web::FileContent content(*opened->file, opened->size);
  // A failure here comes after the reply began (or ServeContent answered it itself): there is
  // nothing left to report to the client.
  (void)serveFileContent(w, r, file.Name, file.ModTime, content);
  return {0, {}};
}

std::string slashClean(std::string_view name) {
  if (name.empty() || name.front() != '/') return fs::Clean("/" + std::string(name));
  return fs::Clean(name);
}

Result<std::vector<std::string>> parseQueryFiles(const web::Request& r,
                                                 const files::FileInfo& dir) {
  const std::string value = r.Query().Get("files");
  std::vector<std::string> paths;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    std::string piece = value.substr(start, comma == std::string::npos ? comma : comma - start);
    // The query parser already turned "+" into blanks; a "+" left is one the client escaped, and
    // decoding once more must keep it.
    std::string escaped;
    escaped.reserve(piece.size());
    for (char c : piece) {
      if (c == '+') {
        escaped += "%2B";
      } else {
        escaped += c;
      }
    }
    Result<std::string> decoded = web::QueryUnescape(escaped);
    if (!decoded.ok()) return decoded.error();
    paths.push_back(fs::Join(dir.Path, slashClean(*decoded)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return paths;
}

sync::ThreadPool& archivePool() {
  static sync::ThreadPool* pool = new sync::ThreadPool(0);
  return *pool;
}

Result<std::unique_ptr<archive::Writer>> ArchiveFormat::NewWriter(io::Writer& out) const {
  return archive::NewWriter(Format, out, archive::Options{&archivePool()});
}

const Error& ErrFormatNotImplemented() {
  static const Error err = Error::New("format not implemented");
  return err;
}

Result<ArchiveFormat> parseQueryAlgorithm(const web::Request& r) {
  const std::string algo = r.Query().Get("algo");
  for (const auto& f : kFormats) {
    if (f.algo == algo) return ArchiveFormat{std::string(archive::Extension(f.format)), f.format};
  }
  return ErrFormatNotImplemented();
}

Error addFile(archive::Writer& writer, data& d, const std::string& path,
              const std::string& commonPath) {
  if (!d.user || !d.user->Fs) return Error::New("archive " + path + ": no acting user's tree");
  ArchiveJob job(writer, d, *d.user->Fs, commonPath, nullptr);
  return addItem(job, path);
}

Reply rawDirHandler(web::ResponseWriter& w, web::Request& r, data& d, const files::FileInfo& file) {
  Result<std::vector<std::string>> paths = parseQueryFiles(r, file);
  if (!paths.ok()) return {500, paths.error()};
  Result<ArchiveFormat> format = parseQueryAlgorithm(r);
  if (!format.ok()) return {500, format.error()};
  if (!d.user || !d.user->Fs) return {500, Error::New("archive " + file.Path + ": no acting user")};

  const std::string commonPath = fileutils::CommonPrefix('/', *paths);
  std::string name = fs::Base(commonPath);
  if (name == "." || name.empty() || name == "/") name = file.Name;
  if (paths->size() > 1) name = "_" + name;
  name += format->Extension;
  w.Header().Set("Content-Disposition", attachment(name));

  ReplyStream out(w);
  Result<std::unique_ptr<archive::Writer>> writer = format->NewWriter(out);
  if (!writer.ok()) return {500, writer.error()};
  ArchiveJob job(**writer, d, *d.user->Fs, commonPath, &out);
  for (const std::string& path : *paths) {
    if (job.stopped()) break;
    if (Error err = addItem(job, path); !err.ok())
      log::Printf("Failed to archive %s: %v", path, err);
  }
  // Only the reply can fail here, and it has begun: the client sees a cut-short archive.
  (void)(*writer)->Close();
  return {0, {}};
}

}  // namespace quenlow::http
