// PROPFIND and PROPPATCH, and the live properties.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <ctime>
#include <optional>

#include "backend/dav/state.h"
#include "backend/dav/xml.h"
#include "backend/files/temp_names.h"
#include "platform/fs/path.h"
#include "platform/mime/mime.h"
#include "platform/web/http_date.h"
#include "platform/web/serve_content.h"

namespace quenlow::dav {
namespace {

struct Name {
  std::string ns;
  std::string name;
};

enum class Mode { kAll, kNames, kProps };

struct Asked {
  Mode mode = Mode::kAll;
  std::vector<Name> props;  // kProps: what was named; kAll: the "include" list
};

// One resource as a reply describes it.
struct Entry {
  std::string path;  // tree path
  std::string os;
  struct stat st {};
  int64_t born = 0;  // creation time, Unix seconds
  bool may_have_props = true;  // false when its folder has no dead properties below it
  bool dir() const { return S_ISDIR(st.st_mode); }
};

bool entryOf(const std::string& path, const std::string& os, Entry& e) {
  struct statx sx {};
  int rc = ::statx(AT_FDCWD, os.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (rc != 0) rc = ::statx(AT_FDCWD, os.c_str(), AT_SYMLINK_NOFOLLOW,
                            STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (rc != 0) return false;
  e.path = path;
  e.os = os;
  e.st.st_mode = sx.stx_mode;
  e.st.st_size = static_cast<off_t>(sx.stx_size);
  e.st.st_ino = sx.stx_ino;
  e.st.st_nlink = sx.stx_nlink;
  e.st.st_uid = sx.stx_uid;
  e.st.st_gid = sx.stx_gid;
  e.st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), sx.stx_mtime.tv_nsec};
  e.st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), sx.stx_ctime.tv_nsec};
  e.st.st_atim = {static_cast<time_t>(sx.stx_atime.tv_sec), sx.stx_atime.tv_nsec};
  e.born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  return true;
}

std::string isoTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The live properties every resource has, in the order allprop lists them. Quota properties
// are given only when named (RFC 4331).
const std::vector<std::string_view>& liveNames() {
  static const std::vector<std::string_view> names = {
      "resourcetype", "getcontentlength", "getlastmodified", "getetag", "getcontenttype",
      "creationdate", "displayname",      "supportedlock",   "lockdiscovery"};
  return names;
}

bool isLive(std::string_view ns, std::string_view name) {
  if (ns != kDavNs) return false;
  for (std::string_view n : liveNames()) {
    if (n == name) return true;
  }
  return name == "quota-available-bytes" || name == "quota-used-bytes";
}

constexpr std::string_view kSupportedLock =
    "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
    "</D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
    "</D:locktype></D:lockentry>";

struct Quota {
  uint64_t available = 0;
  uint64_t used = 0;
};

class Describer {
 public:
  Describer(Request& q, const Asked& asked) : q_(q), asked_(asked) {}

  // The <D:response> of one resource.
  std::string Response(const Entry& e) {
    std::string found, missing;
    std::optional<DeadProps::Props> dead;
    auto deadProps = [&]() -> const DeadProps::Props& {
      if (!dead) dead = e.may_have_props ? q_.s.props.Get(e.os) : DeadProps::Props{};
      return *dead;
    };
    if (asked_.mode == Mode::kNames) {
      for (std::string_view n : liveNames()) {
        if (!e.dir() || (n != "getcontentlength" && n != "getcontenttype")) {
          found += "<D:" + std::string(n) + "/>";
        }
      }
      for (const auto& [key, xml] : deadProps()) found += emptyElement(key.first, key.second);
    } else {
      if (asked_.mode == Mode::kAll) {
        for (std::string_view n : liveNames()) {
          if (std::optional<std::string> v = live(e, n)) found += davElement(n, *v);
        }
        for (const auto& [key, xml] : deadProps()) found += xml;
      }
      for (const Name& n : asked_.props) {
        if (asked_.mode == Mode::kAll && isLive(n.ns, n.name) &&
            n.name != "quota-available-bytes" && n.name != "quota-used-bytes") {
          continue;
        }
        if (n.ns == kDavNs) {
          if (std::optional<std::string> v = live(e, n.name)) {
            found += davElement(n.name, *v);
            continue;
          }
          if (isLive(n.ns, n.name)) {
            missing += emptyElement(n.ns, n.name);
            continue;
          }
        }
        if (asked_.mode == Mode::kAll) continue;
        auto it = deadProps().find({n.ns, n.name});
        if (it != deadProps().end()) {
          found += it->second;
        } else {
          missing += emptyElement(n.ns, n.name);
        }
      }
    }
    std::string out = "<D:response><D:href>" + Escape(q_.Href(e.path, e.dir())) + "</D:href>";
    if (!found.empty() || missing.empty()) {
      out += "<D:propstat><D:prop>" + found + "</D:prop><D:status>" + StatusLine(200) +
             "</D:status></D:propstat>";
    }
    if (!missing.empty()) {
      out += "<D:propstat><D:prop>" + missing + "</D:prop><D:status>" + StatusLine(404) +
             "</D:status></D:propstat>";
    }
    out += "</D:response>";
    return out;
  }

 private:
  static std::string davElement(std::string_view name, const std::string& value) {
    if (value.empty()) return "<D:" + std::string(name) + "/>";
    return "<D:" + std::string(name) + ">" + value + "</D:" + std::string(name) + ">";
  }

  std::optional<std::string> live(const Entry& e, std::string_view n) {
    if (n == "resourcetype") return e.dir() ? "<D:collection/>" : "";
    if (n == "getcontentlength") {
      if (e.dir()) return std::nullopt;
      return std::to_string(e.st.st_size);
    }
    if (n == "getlastmodified") {
      return web::FormatHTTPDate(web::Time(std::chrono::seconds(e.st.st_mtim.tv_sec)));
    }
    if (n == "getetag") return Escape(EtagOf(fs::Base(e.path), e.st));
    if (n == "getcontenttype") {
      if (e.dir()) return std::nullopt;
      std::string type = mime::TypeByExtension(web::Ext(fs::Base(e.path)));
      return Escape(type.empty() ? "application/octet-stream" : type);
    }
    if (n == "creationdate") return isoTime(e.born);
    if (n == "displayname") return Escape(e.path == "/" ? "" : fs::Base(e.path));
    if (n == "supportedlock") return std::string(kSupportedLock);
    if (n == "lockdiscovery") return LockDiscovery(q_.s, e.os);
    if (n == "quota-available-bytes" || n == "quota-used-bytes") {
      if (!quota_) {
        struct statvfs vfs {};
        quota_ = Quota{};
        if (::statvfs(q_.OsOf("/").c_str(), &vfs) == 0) {
          quota_->available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
          quota_->used = static_cast<uint64_t>(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
        }
      }
      return std::to_string(n == "quota-used-bytes" ? quota_->used : quota_->available);
    }
    return std::nullopt;
  }

  static std::string emptyElement(const std::string& ns, const std::string& name) {
    if (ns == kDavNs) return "<D:" + name + "/>";
    if (ns.empty()) return "<" + name + " xmlns=\"\"/>";
    return "<X:" + name + " xmlns:X=\"" + Escape(ns) + "\"/>";
  }

  Request& q_;
  const Asked& asked_;
  std::optional<Quota> quota_;
};

void namesOf(const xmlNode* prop, std::vector<Name>& out) {
  if (!prop) return;
  for (const xmlNode* c = prop->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    out.push_back({std::string(NsOf(c)), std::string(NameOf(c))});
  }
}

// What a PROPFIND body asks for; false for a body that is no propfind.
bool parseAsked(const xmlDoc* doc, Asked& asked) {
  if (!doc) return true;  // no body: allprop
  const xmlNode* root = xmlDocGetRootElement(const_cast<xmlDoc*>(doc));
  if (!IsElement(root, kDavNs, "propfind")) return false;
  if (DavChild(root, "propname")) {
    asked.mode = Mode::kNames;
  } else if (const xmlNode* prop = DavChild(root, "prop")) {
    asked.mode = Mode::kProps;
    namesOf(prop, asked.props);
  } else if (DavChild(root, "allprop")) {
    asked.mode = Mode::kAll;
    namesOf(DavChild(root, "include"), asked.props);
  } else {
    return false;
  }
  return true;
}

// Writes the responses of the entries below e, depth levels deep (-1: all).
void listBelow(Request& q, Describer& describe, Multistatus& out, const Entry& e, int depth) {
  int fd = ::open(e.os.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const bool any_props = q.s.props.AnyBelow(e.os);
  while (struct dirent* de = ::readdir(dir)) {
    std::string_view name = de->d_name;
    if (name == "." || name == ".." || files::IsTempName(name)) continue;
    const std::string child = fs::Join(e.path, name);
    if (!q.d.Check(child)) continue;
    Entry c;
    if (!entryOf(child, fs::Join(e.os, name), c)) continue;
    c.may_have_props = any_props;
    out.Add(describe.Response(c));
    if (c.dir() && depth != 1 && S_ISDIR(c.st.st_mode)) {
      struct stat own {};
      // A link to a folder is listed, never walked into.
      if (::lstat(c.os.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
        listBelow(q, describe, out, c, depth < 0 ? depth : depth - 1);
      }
    }
  }
  ::closedir(dir);
}

}  // namespace

http::Reply Propfind(Request& q) {
  const std::string depthText = q.r.header.Get("Depth");
  int depth = -1;
  if (depthText == "0") {
    depth = 0;
  } else if (depthText == "1") {
    depth = 1;
  } else if (!depthText.empty() && depthText != "infinity") {
    return {400, {}};
  }
  Result<XmlDoc> doc = ReadXmlBody(q.r);
  if (!doc.ok()) return {Is(doc.error(), ErrBadXml()) ? 400 : 413, doc.error()};
  Asked asked;
  if (!parseAsked(doc->get(), asked)) return {400, {}};
  if (depth < 0 && !q.s.options.depth_infinity) {
    q.w.Header().Set("Content-Type", "application/xml; charset=utf-8");
    q.w.WriteHeader(403);
    (void)q.w.Write(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\">"
        "<D:propfind-finite-depth/></D:error>\n");
    return {0, {}};
  }
  if (!q.d.Check(q.path)) return {403, {}};
  Entry root;
  if (!entryOf(q.path, q.os, root)) return {404, {}};

  Describer describe(q, asked);
  Multistatus out(q.w);
  out.Add(describe.Response(root));
  if (depth != 0 && root.dir()) listBelow(q, describe, out, root, depth);
  if (Error err = out.Finish()) return {0, err};
  return {0, {}};
}

http::Reply Proppatch(Request& q) {
  if (!q.d.user->Perm.Modify || !q.d.Check(q.path)) return {403, {}};
  struct stat st;
  if (!StatOf(q.os, st)) return {404, {}};
  if (int refused = CheckWrite(q, {{q.os}})) return {refused, {}};
  Result<XmlDoc> doc = ReadXmlBody(q.r);
  if (!doc.ok()) return {Is(doc.error(), ErrBadXml()) ? 400 : 413, doc.error()};
  const xmlNode* root = doc->get() ? xmlDocGetRootElement(doc->get()) : nullptr;
  if (!IsElement(root, kDavNs, "propertyupdate")) return {400, {}};

  DeadProps::Props props = q.s.props.Get(q.os);
  struct Change {
    Name name;
    int status = 200;
  };
  std::vector<Change> changes;
  bool failed = false;
  for (const xmlNode* op = root->children; op; op = op->next) {
    const bool set = IsElement(op, kDavNs, "set");
    if (!set && !IsElement(op, kDavNs, "remove")) continue;
    const xmlNode* prop = DavChild(op, "prop");
    if (!prop) return {400, {}};
    for (const xmlNode* p = prop->children; p; p = p->next) {
      if (p->type != XML_ELEMENT_NODE) continue;
      Change c{{std::string(NsOf(p)), std::string(NameOf(p))}};
      if (isLive(c.name.ns, c.name.name)) {
        c.status = 403;
        failed = true;
      } else if (set) {
        props[{c.name.ns, c.name.name}] = SerializeElement(p);
      } else {
        props.erase({c.name.ns, c.name.name});
      }
      changes.push_back(std::move(c));
    }
  }
  if (!failed) {
    if (Error err = q.s.props.Put(q.os, props)) return {500, err};
  }
  std::string body = "<D:response><D:href>" + Escape(q.Href(q.path, S_ISDIR(st.st_mode))) +
                     "</D:href>";
  for (const Change& c : changes) {
    const int status = failed && c.status == 200 ? 424 : c.status;
    std::string element;
    if (c.name.ns == kDavNs) {
      element = "<D:" + c.name.name + "/>";
    } else if (c.name.ns.empty()) {
      element = "<" + c.name.name + " xmlns=\"\"/>";
    } else {
      element = "<X:" + c.name.name + " xmlns:X=\"" + Escape(c.name.ns) + "\"/>";
    }
    body += "<D:propstat><D:prop>" + element + "</D:prop><D:status>" + StatusLine(status) +
            "</D:status></D:propstat>";
  }
  body += "</D:response>";
  Multistatus out(q.w);
  out.Add(body);
  return {0, out.Finish()};
}

}  // namespace quenlow::dav
