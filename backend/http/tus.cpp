/*
 * Turns tus requests into calls on the upload store and, once the last byte is in, moves the
 * collected file to its destination. serve checks the protocol version first, sends POST to
 * create, and for other methods looks the upload up before acting on it. create and patch share
 * append, which holds the store's writer lock through complete, so no other PATCH gets in while
 * the file is moved. Inside the class a Reply with status 0 means nothing was refused: append and
 * complete leave the response to their caller, while the method handlers have already written it.
 */
#include "backend/http/tus.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "backend/fileutils/place.h"
#include "backend/http/auth.h"
#include "backend/http/fileops.h"
#include "backend/http/utils.h"
#include "platform/fs/path.h"
#include "platform/web/escape.h"
#include "platform/web/http_date.h"

namespace quenlow::http {
namespace {

constexpr std::string_view kVersion = "1.0.0";
constexpr std::string_view kExtensions = "creation,creation-with-upload,termination,expiration";
constexpr std::string_view kChunkType = "application/offset+octet-stream";
constexpr std::string_view kPrefix = "/api/tus";

// Accepts plain decimal digits only. The largest 19-digit number, 9999999999999999999, still fits
// in 64 bits, so the size check rules out overflow; from_chars takes no sign for an unsigned type,
// and the end check refuses trailing text such as "12x".
std::optional<uint64_t> parseCount(std::string_view text) {
  uint64_t n = 0;
  if (text.empty() || text.size() > 19) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

bool isChunk(const web::Request& r) {
  const std::string type = r.header.Get("Content-Type");
  return std::string_view(type).substr(0, kChunkType.size()) == kChunkType;
}

// Escapes segment by segment so the slashes stay separators. For "/docs/a.txt" the loop takes
// "docs" (start 1, end 5), then "a.txt" (start 6, end 11), and stops at 12. A trailing slash
// survives as an empty last segment.
std::string uploadURL(const data& d, const std::string& path, const std::string& id) {
  std::string url = d.settings.server().BaseURL + std::string(kPrefix);
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    url += "/" + web::PathEscape(std::string_view(path).substr(start, end - start));
    start = end + 1;
  }
  return url + "?upload=" + id;
}

class TusRequests {
 public:
  explicit TusRequests(std::shared_ptr<TusStore> store) : store_(std::move(store)) {}

  Reply serve(web::ResponseWriter& w, web::Request& r, data& d) const {
    w.Header().Set("Tus-Resumable", std::string(kVersion));
    if (r.header.Get("Tus-Resumable") != kVersion) {
      w.Header().Set("Tus-Version", std::string(kVersion));
      return {412, {}};
    }
    if (r.method == "POST") return create(w, r, d);
    Result<TusUpload> upload = find(r, d);
    if (!upload.ok()) return {404, {}};
    if (r.method == "HEAD") return head(w, *upload);
    if (r.method == "PATCH") return patch(w, r, d, *upload);
    if (r.method == "DELETE") return terminate(w, *upload);
    return {405, {}};
  }

 private:
  // The upload the request names: its id, its destination and its owner must all agree.
  Result<TusUpload> find(const web::Request& r, const data& d) const {
    Result<TusUpload> upload = store_->Load(r.Query().Get("upload"));
    if (!upload.ok()) return upload.error();
    // A mismatch gives the same error code as a missing upload, so another user cannot learn that
    // the id exists.
    if (upload->user != d.user->ID || upload->path != fs::Join("/", r.url.path)) {
      return Error::Os(ENOENT, "open", upload->id);
    }
    return upload;
  }

  // Without a data file there is no expiry to report, so once the upload has completed the header
  // is left out.
  void setExpires(web::ResponseWriter& w, const std::string& id) const {
    if (Result<fs::Time> t = store_->Expires(id); t.ok()) {
      w.Header().Set("Upload-Expires", web::FormatHTTPDate(*t));
    }
  }

  Reply create(web::ResponseWriter& w, web::Request& r, data& d) const {
    if (!r.header.Get("Upload-Defer-Length").empty()) return {400, {}};
    std::optional<uint64_t> length = parseCount(r.header.Get("Upload-Length"));
    if (!length) return {400, {}};
    const bool override = r.Query().Get("override") == "true";
    UploadTarget target;
    if (Reply refused = checkUpload(d, r.url.path, override, target); refused.status != 0) {
      return refused;
    }
    // Expired uploads go as new ones come, besides the sweep at start.
    store_->Sweep();
    TusUpload upload;
    upload.user = d.user->ID;
    upload.path = target.path;
    upload.length = *length;
    upload.override = override;
    upload.metadata = r.header.Get("Upload-Metadata");
    Result<TusUpload> made = store_->Create(std::move(upload));
    if (!made.ok()) return {500, made.error()};
    // Set before any byte is appended, so the upload's address is already in the headers if the
    // first chunk breaks off.
    w.Header().Set("Location", uploadURL(d, made->path, made->id));

    uint64_t offset = 0;
    // A creation may carry the first chunk. Without one, a zero length is whole already and needs
    // no PATCH, so it completes here; any other length waits at offset 0.
    if (isChunk(r) && r.body) {
      Reply appended = append(w, r, d, *made, &offset);
      if (appended.status != 0) return appended;
    } else if (*length == 0) {
      Reply done = complete(w, d, *made);
      if (done.status != 0) return done;
    }
    w.Header().Set("Upload-Offset", std::to_string(offset));
    setExpires(w, made->id);
    w.WriteHeader(201);
    return {0, {}};
  }

  Reply head(web::ResponseWriter& w, const TusUpload& upload) const {
    Result<uint64_t> offset = store_->Offset(upload.id);
    if (!offset.ok()) return {404, {}};
    w.Header().Set("Upload-Offset", std::to_string(*offset));
    w.Header().Set("Upload-Length", std::to_string(upload.length));
    if (!upload.metadata.empty()) w.Header().Set("Upload-Metadata", upload.metadata);
    w.Header().Set("Cache-Control", "no-store");
    setExpires(w, upload.id);
    w.WriteHeader(200);
    return {0, {}};
  }

  Reply patch(web::ResponseWriter& w, web::Request& r, data& d, const TusUpload& upload) const {
    if (!isChunk(r)) return {415, {}};
    std::optional<uint64_t> claimed = parseCount(r.header.Get("Upload-Offset"));
    if (!claimed) return {400, {}};
    uint64_t offset = *claimed;
    Reply appended = append(w, r, d, upload, &offset);
    if (appended.status != 0) return appended;
    w.Header().Set("Upload-Offset", std::to_string(offset));
    setExpires(w, upload.id);
    w.WriteHeader(204);
    return {0, {}};
  }

  // Appends the body at *offset (which must be the upload's offset) and completes the upload
  // when it is whole. *offset becomes the new offset.
  Reply append(web::ResponseWriter& w, web::Request& r, data& d, const TusUpload& upload,
               uint64_t* offset) const {
    Result<TusWriter> writer = store_->OpenWriter(upload.id);
    if (!writer.ok()) {
      if (writer.error().Errno() == EBUSY) return {409, {}};
      return {404, {}};
    }
    // Checked under the lock, so the offset cannot move between this test and the append. A client
    // that claims 100 while 60 bytes are stored gets 409 and nothing is written.
    if (writer->offset() != *offset) return {409, {}};
    io::StringReader empty("");
    io::Reader& body = r.body ? *r.body : empty;
    Error err = writer->Append(body, upload.length - writer->offset());
    *offset = writer->offset();
    w.Header().Set("Upload-Offset", std::to_string(*offset));
    // A body that broke off has still moved the offset; the client asks and goes on.
    if (!err.ok()) return {writer->overran() ? 413 : 500, err};
    // An empty body sent at the full offset also gets here, so a client can retry a failed
    // completion while the data file is still in the store.
    if (*offset == upload.length) return complete(w, d, upload);
    return {0, {}};
  }

  // Moves the whole file into place inside the "upload" hooks, then forgets the upload.
  Reply complete(web::ResponseWriter& w, data& d, const TusUpload& upload) const {
    UploadTarget target;
    // Permissions or the destination may have changed while chunks arrived, so the answer given at
    // creation is not reused. The call also fills target for the move.
    if (Reply refused = checkUpload(d, upload.path, upload.override, target);
        refused.status != 0) {
      return refused;
    }
    const std::string data_path = store_->DataPath(upload.id);
    Reply placed = runUpload(w, d, target, [&]() -> Result<struct stat> {
      if (Error err = fileutils::Move(data_path, target.os, upload.override); !err.ok()) return err;
      struct stat st;
      if (::lstat(target.os.c_str(), &st) != 0) return Error::Os(errno, "stat", target.path);
      return st;
    });
    // Any other outcome keeps the record. After a success Remove finds the data file moved away,
    // which it accepts.
    if (placed.status != 200 && placed.status != 201) return placed;
    (void)store_->Remove(upload.id);
    return {0, {}};
  }

  Reply terminate(web::ResponseWriter& w, const TusUpload& upload) const {
    // Taking the writer refuses a delete during an append and keeps new writers out until the
    // files are gone. Other open errors, such as a missing data file, go on to Remove.
    Result<TusWriter> writer = store_->OpenWriter(upload.id);
    if (!writer.ok() && writer.error().Errno() == EBUSY) return {409, {}};
    if (Error err = store_->Remove(upload.id); !err.ok()) return {500, err};
    w.WriteHeader(204);
    return {0, {}};
  }

  std::shared_ptr<TusStore> store_;
};

}  // namespace

handleFunc tusHandler(std::shared_ptr<TusStore> store) {
  auto requests = std::make_shared<TusRequests>(std::move(store));
  return withUser([requests](web::ResponseWriter& w, web::Request& r, data& d) {
    return requests->serve(w, r, d);
  });
}

// There is no version check here: a client asks this to find out which version to send.
void tusOptionsHandler(web::ResponseWriter& w, web::Request&) {
  w.Header().Set("Tus-Resumable", std::string(kVersion));
  w.Header().Set("Tus-Version", std::string(kVersion));
  w.Header().Set("Tus-Extension", std::string(kExtensions));
  w.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");
  w.WriteHeader(204);
}

}  // namespace quenlow::http
