/*
 * Serves the WebDAV methods on a user's tree. serve answers OPTIONS at once, authenticates
 * everything else, derives the tree path and the OS path, and passes the request to one function
 * per method. The writing functions check the target first, then ask CheckWrite, then run the
 * shared file operation. Dead properties and locks are adjusted last and only after success, so a
 * refused or failed operation leaves them as they were.
 */
#include "backend/dav/handler.h"

#include <sys/stat.h>

#include "backend/dav/xml.h"
#include "backend/fileutils/place.h"
#include "backend/http/content_reply.h"
#include "backend/http/fileops.h"
#include "backend/http/resource.h"
#include "backend/http/utils.h"
#include "platform/fs/open_regular.h"
#include "platform/fs/path.h"
#include "platform/web/file_content.h"

namespace quenlow::dav {
namespace {

// False for a missing path as well as for a file, so callers answer 409 in both cases when the
// parent is no folder.
bool isDir(const std::string& os) {
  struct stat st;
  return StatOf(os, st) && S_ISDIR(st.st_mode);
}

bool hasBody(const web::Request& r) { return r.body && r.content_length != 0; }

// Needs only the writer, so it can answer before any user is known.
http::Reply options(web::ResponseWriter& w) {
  std::string allow;
  for (const std::string& m : Methods()) allow += (allow.empty() ? "" : ", ") + m;
  w.Header().Set("DAV", "1, 2");
  w.Header().Set("MS-Author-Via", "DAV");
  w.Header().Set("Allow", allow);
  w.Header().Set("Content-Length", "0");
  w.WriteHeader(200);
  return {0, {}};
}

http::Reply get(Request& q) {
  // Comes before any look at the file system, so a refused user gets 403 whether or not the path
  // exists.
  if (!q.d.user->Perm.Download || !q.d.Check(q.path)) return {403, {}};
  struct stat st;
  if (!StatOf(q.os, st)) return {404, {}};
  if (S_ISDIR(st.st_mode)) {
    q.w.Header().Set("Allow", "OPTIONS, PROPFIND");
    return {405, {}};
  }
  Result<fs::OpenedRegular> opened = fs::OpenRegular(*q.d.user->Fs, q.path);
  // The file can disappear between the stat above and this opening, so 404 is still possible here.
  if (!opened.ok()) return {fs::IsNotExist(opened.error()) ? 404 : 403, opened.error()};
  q.w.Header().Set("ETag", EtagOf(fs::Base(q.path), st));
  q.w.Header().Set("Cache-Control", "private");
  web::FileContent content(*opened->file, opened->size);
  const web::Time modtime{std::chrono::seconds(st.st_mtim.tv_sec)};
  return {0, http::serveFileContent(q.w, q.r, fs::Base(q.path), modtime, content)};
}

http::Reply put(Request& q) {
  if (q.path == "/" || q.r.url.path.ends_with('/')) return {405, {}};
  // The body replaces the whole file, so a partial one would destroy the rest of the content.
  if (!q.r.header.Get("Content-Range").empty()) return {400, {}};
  if (!isDir(fs::Dir(q.os))) return {409, {}};
  struct stat st;
  const bool exists = StatOf(q.os, st);
  if (exists && S_ISDIR(st.st_mode)) return {405, {}};
  std::vector<Touched> touched{{q.os}};
  // A new file also changes the list of its folder's members, so the folder is checked too.
  // Overwriting concerns only the file.
  if (!exists) touched.push_back({fs::Dir(q.os)});
  if (int refused = CheckWrite(q, touched)) return {refused, {}};
  io::StringReader empty("");
  io::Reader& body = q.r.body ? *q.r.body : empty;
  if (exists) {
    http::Reply saved = http::saveFile(q.w, q.d, q.path, body);
    // A successful save reports 200, which becomes 204 here; other statuses pass through.
    return {saved.status == 200 ? 204 : saved.status, saved.err};
  }
  http::UploadTarget target;
  if (http::Reply refused = http::checkUpload(q.d, q.path, false, target); refused.status != 0) {
    return refused;
  }
  http::Reply done = http::runUpload(q.w, q.d, target, [&]() -> Result<struct stat> {
    return fileutils::Receive(target.os, body, fileutils::ReceiveOptions{});
  });
  // The store may still hold properties for this path from an earlier file of the same name, and
  // the new file must not inherit them.
  if (done.status == 201) q.s.props.Removed(q.os);
  return done;
}

http::Reply remove(Request& q) {
  if (q.path == "/") return {403, {}};
  struct stat st;
  if (!StatOf(q.os, st)) return {404, {}};
  // Deleting changes both the entry and its folder, so both are checked.
  if (int refused = CheckWrite(q, {{q.os, true}, {fs::Dir(q.os)}})) return {refused, {}};
  http::Reply done = http::deleteEntry(q.d, q.path);
  if (done.status != 200) return done;
  q.s.props.Removed(q.os);
  q.s.locks.DropBelow(q.os);
  return {204, {}};
}

http::Reply mkcol(Request& q) {
  if (hasBody(q.r)) return {415, {}};
  struct stat st;
  // An existing file blocks the new folder just as an existing folder does.
  if (q.path == "/" || StatOf(q.os, st)) return {405, {}};
  if (!isDir(fs::Dir(q.os))) return {409, {}};
  if (int refused = CheckWrite(q, {{q.os}, {fs::Dir(q.os)}})) return {refused, {}};
  http::Reply done = http::makeFolder(q.d, q.path, false);
  if (done.status == 201) q.s.props.Removed(q.os);
  return done;
}

http::Reply copyOrMove(Request& q, bool move) {
  const std::string destination = q.r.header.Get("Destination");
  if (destination.empty()) return {400, {}};
  int status = 0;
  std::optional<std::string> dst = q.TreePathOf(destination, status);
  if (!dst) return {status, {}};
  const std::string depth = q.r.header.Get("Depth");
  const bool shallow = depth == "0";
  // Depth 0 is accepted for COPY alone, as a move takes the whole tree. Depth 1 gives 400 for
  // both, and a missing header counts as infinity.
  if (!depth.empty() && depth != "infinity" && !(shallow && !move)) return {400, {}};
  const std::string overwriteText = q.r.header.Get("Overwrite");
  if (!overwriteText.empty() && overwriteText != "T" && overwriteText != "F") return {400, {}};
  // Only an explicit F forbids replacing; a missing header means T.
  const bool overwrite = overwriteText != "F";

  struct stat st;
  if (!StatOf(q.os, st)) return {404, {}};
  // Must come before the look at the destination, where the source would otherwise count as an
  // existing target to be replaced.
  if (*dst == q.path) return {403, {}};
  const std::string dst_os = q.OsOf(*dst);
  if (dst_os.empty()) return {500, {}};
  if (!isDir(fs::Dir(dst_os))) return {409, {}};
  struct stat old;
  // lstat does not follow links, so even a dangling link counts as existing and is kept when
  // Overwrite is F.
  const bool exists = ::lstat(dst_os.c_str(), &old) == 0;
  if (exists && !overwrite) return {412, {}};
  // Both operations change the destination and its folder. A move also takes the source out of its
  // folder, so those two are added; a copy only reads the source.
  std::vector<Touched> touched{{dst_os, true}, {fs::Dir(dst_os)}};
  if (move) {
    touched.push_back({q.os, true});
    touched.push_back({fs::Dir(q.os)});
  }
  if (int refused = CheckWrite(q, touched)) return {refused, {}};

  http::Reply done = shallow ? http::copyFolderAlone(q.d, q.path, *dst, exists)
                             : http::moveOrCopy(q.d, q.path, *dst, move, exists);
  if (done.status != 200) return done;
  if (move) {
    // Properties travel with the moved tree, but locks do not: those on the old path are dropped.
    q.s.props.Moved(q.os, dst_os);
    q.s.locks.DropBelow(q.os);
  } else if (shallow) {
    // Best effort, as Moved and Copied are: the copy itself stands without its properties.
    (void)q.s.props.Put(dst_os, q.s.props.Get(q.os));
  } else {
    q.s.props.Copied(q.os, dst_os);
  }
  // Locks on a replaced destination go with what was there. If nothing existed, no lock is dropped
  // at that path.
  if (exists) q.s.locks.DropBelow(dst_os);
  return {exists ? 204 : 201, {}};
}

http::Reply serve(State& s, web::ResponseWriter& w, web::Request& r, http::data& d) {
  if (r.method == "OPTIONS") return options(w);
  if (http::Reply refused = s.authenticate(w, r, d); refused.status != 0) return refused;
  if (!d.user->Fs) return {500, Error::New("user " + d.user->Username + " has no file tree")};
  Request q{w, r, d, s, fs::Join("/", r.url.path), ""};
  if (q.path.empty()) q.path = "/";
  // Filled in after q is built, because OsOf is called on q itself. The method functions rely on
  // it not being empty.
  q.os = q.OsOf(q.path);
  if (q.os.empty()) return {500, Error::New("no OS path for " + q.path)};
  const std::string& m = r.method;
  if (m == "PROPFIND") return Propfind(q);
  if (m == "GET" || m == "HEAD") return get(q);
  if (m == "PUT") return put(q);
  if (m == "DELETE") return remove(q);
  if (m == "MKCOL") return mkcol(q);
  if (m == "COPY") return copyOrMove(q, false);
  if (m == "MOVE") return copyOrMove(q, true);
  if (m == "PROPPATCH") return Proppatch(q);
  if (m == "LOCK") return LockMethod(q);
  if (m == "UNLOCK") return UnlockMethod(q);
  return {405, {}};
}

}  // namespace

// Kept by hand and joined into the Allow header in this order, so a method added to serve must be
// added here too.
const std::vector<std::string>& Methods() {
  static const std::vector<std::string> methods = {
      "OPTIONS", "PROPFIND", "PROPPATCH", "GET",  "HEAD", "PUT",   "DELETE",
      "MKCOL",   "COPY",     "MOVE",      "LOCK", "UNLOCK"};
  return methods;
}

void OptionsHandler(web::ResponseWriter& w, web::Request&) { (void)options(w); }

http::HttpHandler RootPropfindHandler(std::string base_url) {
  while (base_url.ends_with('/')) base_url.pop_back();
  // The base is escaped once, when the handler is made. Trailing slashes are already gone, so
  // /files/ gives the addresses /files/ and /files/dav/, and an empty base gives / and /dav/.
  return [base = Escape(base_url)](web::ResponseWriter& w, web::Request& r) {
    const std::string depth = r.header.Get("Depth");
    if (!depth.empty() && depth != "0" && depth != "1" && depth != "infinity") {
      (void)http::writeStatusReply(w, 400);
      return;
    }
    auto collection = [](const std::string& href, std::string_view name) {
      return "<D:response><D:href>" + href +
             "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>" +
             (name.empty() ? "<D:displayname/>"
                           : "<D:displayname>" + std::string(name) + "</D:displayname>") +
             "</D:prop><D:status>" + StatusLine(200) + "</D:status></D:propstat></D:response>";
    };
    Multistatus out(w);
    out.Add(collection(base + "/", ""));
    // A missing Depth lists the member too, as 1 and infinity do.
    if (depth != "0") out.Add(collection(base + "/dav/", "dav"));
    (void)out.Finish();
  };
}

http::handleFunc Handler(Options options) {
  // One state serves all requests and lives as long as any copy of the returned handler.
  auto state = std::make_shared<State>(std::move(options));
  return [state](web::ResponseWriter& w, web::Request& r, http::data& d) -> http::Reply {
    return serve(*state, w, r, d);
  };
}

}  // namespace quenlow::dav
