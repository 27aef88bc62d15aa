/*
 * Turns a request naming a preview size and a path into an image reply, for a user acting in his
 * own tree or for a share visitor. Both routes split off the size, obtain a file description and
 * meet in servePreview, which opens the file once and takes the type check, the cache key and the
 * image data from that one descriptor. The bytes then come from the preview service or straight
 * from the file, and one of two Content classes hands them to serveFileContent. A returned status
 * of 0 means the reply has already been written here.
 */
#include "backend/http/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "backend/errors/errors.h"
#include "backend/files/file_cache.h"
#include "backend/http/auth.h"
#include "backend/http/content_reply.h"
#include "backend/http/file_options.h"
#include "backend/http/public.h"
#include "backend/http/utils.h"
#include "backend/img/image_kind.h"
#include "platform/proc/unique_fd.h"
#include "platform/web/conditional.h"

namespace quenlow::http {
namespace {

// The original file served as "big" when previews are not resized, read with pread.
class FdContent final : public web::Content {
 public:
  // Borrows fd without closing it, so the caller's descriptor must stay open until the content has
  // been written. The size is fixed here and does not follow later changes to the file.
  FdContent(int fd, int64_t size) : fd_(fd), size_(uint64_t(size)) {}
  Result<uint64_t> Size() override { return size_; }
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override {
    while (true) {
      // pread takes its own offset and leaves the descriptor's position alone, so earlier reads,
      // such as the type check in serveOriginal, do not shift this one. A short count, or 0 at the
      // end of the file, is passed on as it is.
      const ssize_t got = ::pread(fd_, buf, n, off_t(offset));
      if (got >= 0) return size_t(got);
      if (errno != EINTR) return Error::Os(errno, "read");
    }
  }

 private:
  int fd_;
  uint64_t size_;
};

// A preview's bytes, shared with the cache while the reply is written.
class SharedContent final : public web::Content {
 public:
  explicit SharedContent(img::PreviewCache::Bytes bytes) : bytes_(std::move(bytes)) {}
  Result<uint64_t> Size() override { return bytes_->size(); }
  Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override {
    // Keeps the unsigned subtraction below from wrapping around. With 10 bytes held, offset 8 and
    // n 4 copy 2 bytes, and offset 10 gives 0.
    if (offset >= bytes_->size()) return size_t(0);
    const size_t got = std::min(n, size_t(bytes_->size() - offset));
    std::memcpy(buf, bytes_->data() + offset, got);
    return got;
  }

 private:
  img::PreviewCache::Bytes bytes_;
};

// "thumb/a/b.jpg" -> the size and "/a/b.jpg"; none for an unknown size.
std::optional<std::pair<PreviewSize, std::string>> splitSize(std::string_view path) {
  const size_t slash = path.find('/');
  // Without a slash substr takes the whole text, so "thumb" alone is a valid size and stands for
  // the path "/".
  const std::string name(path.substr(0, slash));
  auto it = _PreviewSizeValue.find(name);
  if (it == _PreviewSizeValue.end()) return std::nullopt;
  return std::pair{it->second,
                   slash == std::string_view::npos ? "/" : std::string(path.substr(slash))};
}

const Error& errUnknownSize() {
  static const Error err =
      Error::WithMessage("unknown preview size (thumb or big)", errors::ErrInvalidRequestParams);
  return err;
}

// Failures that concern the picture itself become 415; the others keep the status errToStatus
// gives them.
Reply refusal(const Error& err) {
  if (img::IsImageRefusal(err)) return {415, err};
  return {errToStatus(err), err};
}

Reply serveOriginal(web::ResponseWriter& w, web::Request& r, const files::FileInfo& file, int fd,
                    const struct stat& st) {
  char head[img::kSniffBytes];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) return {500, Error::Os(errno, "read", file.Path)};
  // The kind is judged by the leading bytes, not by the file name, and only the bytes really read
  // are passed on, since a small file may fill less than the buffer.
  Result<img::ImageKind> kind = img::SniffImageKind(std::string_view(head, size_t(got)));
  if (!kind.ok()) return {415, kind.error()};
  w.Header().Set("Cache-Control", "private");
  FdContent content(fd, st.st_size);
  (void)serveFileContent(w, r, file.Name, file.ModTime, content);
  return {0, {}};
}

Reply userPreview(const std::shared_ptr<img::PreviewService>& service, web::ResponseWriter& w,
                  web::Request& r, data& d) {
  // Checked before the path is parsed, so a user without the permission gets 403 even for an
  // unknown size.
  if (!d.user->Perm.Download) return {403, errors::ErrPermissionDenied};
  if (!d.user->Fs) return {500, Error::New("user " + d.user->Username + " has no file tree")};
  std::string_view path = r.url.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  auto split = splitSize(path);
  if (!split) return {400, errUnknownSize()};
  Result<files::FileInfo> file = files::FileInfoFaster(fileOptionsFor(d, split->second));
  if (!file.ok()) return {errToStatus(file.error()), file.error()};
  return servePreview(w, r, d, *file, split->first, *service);
}

}  // namespace

img::PreviewSpec previewSpec(PreviewSize size) {
  if (size == PreviewSize::kBig) return {"big", 1080, img::Quality::kHigh};
  return {"thumb", 256, img::Quality::kMedium};
}

Reply servePreview(web::ResponseWriter& w, web::Request& r, data& d, const files::FileInfo& file,
                   PreviewSize size, img::PreviewService& service) {
  if (size == PreviewSize::kThumb && !d.settings.server().EnableThumbnails) {
    return {404, errors::ErrNotExist};
  }
  // Also guards the call through file.Fs just below.
  if (file.IsDir || !file.Fs) return {415, img::ErrUnsupportedFormat};
  Result<std::string> os_path = file.Fs->RealPath(file.Path);
  if (!os_path.ok()) return {500, os_path.error()};
  // O_NONBLOCK: a pipe put in the file's place must not hold the request in the open.
  proc::UniqueFd fd(::open(os_path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // The error names the path inside the tree, not the real path on the host that was opened.
    Error err = Error::Os(errno, "open", file.Path);
    return {errToStatus(err), err};
  }
  struct stat st;
  // Asks the descriptor rather than the path, so st describes the very file that is read later,
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return {500, Error::Os(errno, "stat", file.Path)};
  if (!S_ISREG(st.st_mode)) return {415, img::ErrUnsupportedFormat};

  // Branches off before the ETag is set, because that key belongs to a generated shape and not to
  // the original file.
  if (size == PreviewSize::kBig && !d.settings.server().ResizePreview) {
    return serveOriginal(w, r, file, fd.get(), st);
  }

  const img::PreviewSpec shape = previewSpec(size);
  const std::string etag = "\"" + img::PreviewService::Key(st, shape) + "\"";
  w.Header().Set("ETag", etag);
  w.Header().Set("Cache-Control", "private, no-cache");
  // Before any image work: an unchanged file costs nothing more.
  if (web::EvaluatePreconditions(r, etag, web::Time{}).kind ==
      web::PreconditionOutcome::Kind::kNotModified) {
    w.WriteHeader(304);
    return {0, {}};
  }

  Result<img::Preview> preview = service.Get(fd.get(), st, shape);
  if (!preview.ok()) {
    // The tag names the preview, which this refusal does not contain, so it must not go out with
    // the error.
    w.Header().Del("ETag");
    return refusal(preview.error());
  }
  w.Header().Set("Content-Type", preview->type);
  const std::string name = preview->type == "image/png" ? "preview.png" : "preview.jpg";
  // The content holds its own reference to the bytes, so they stay valid while being written even
  // if the cache drops its entry.
  SharedContent content(std::move(preview->bytes));
  (void)serveFileContent(w, r, name, file.ModTime, content);
  return {0, {}};
}

handleFunc previewHandler(std::shared_ptr<img::PreviewService> service) {
  return withUser([service = std::move(service)](web::ResponseWriter& w, web::Request& r,
                                                 data& d) { return userPreview(service, w, r, d); });
}

handleFunc publicPreviewHandler(std::shared_ptr<img::PreviewService> service) {
  // One share guard per size, so the size needs no room in the request.
  auto guarded = [&service](PreviewSize size) {
    return withHashFile([service, size](web::ResponseWriter& w, web::Request& r, data& d) {
      const files::FileInfo* file = std::any_cast<files::FileInfo>(&d.raw);
      if (file == nullptr) return Reply{500, Error::New("preview without a shared file")};
      return servePreview(w, r, d, *file, size, *service);
    });
  };
  return [thumb = guarded(PreviewSize::kThumb), big = guarded(PreviewSize::kBig)](
             web::ResponseWriter& w, web::Request& r, data& d) -> Reply {
    // "HASH/SIZE/PATH": the guard reads "HASH/PATH".
    const std::string path = r.url.path;
    const size_t slash = path.find('/');
    if (slash == std::string::npos) return {400, errUnknownSize()};
    auto split = splitSize(std::string_view(path).substr(slash + 1));
    if (!split) return {400, errUnknownSize()};
    // "h/thumb/a/b.jpg" becomes "h/a/b.jpg", and "h/thumb" becomes "h/", which the guard reads as
    // the shared item itself. The size survives only in the choice of wrapper on the next line.
    r.url.path = path.substr(0, slash) + split->second;
    return split->first == PreviewSize::kThumb ? thumb(w, r, d) : big(w, r, d);
  };
}

}  // namespace quenlow::http
