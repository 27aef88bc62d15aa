// PROPFIND and PROPPATCH.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "backend/dav/describe.h"
#include "backend/dav/prop_text.h"
#include "backend/dav/state.h"
#include "backend/dav/xml.h"
#include "backend/files/temp_names.h"
#include "platform/fs/path.h"

namespace quenlow::dav {
namespace {

void namesOf(const xmlNode* prop, std::vector<Asked::Name>& out) {
  if (!prop) return;
  for (const xmlNode* c = prop->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    Asked::Name n{std::string(NsOf(c)), std::string(NameOf(c)), std::nullopt};
    n.live = LiveNamed(n.ns, n.name);
    out.push_back(std::move(n));
  }
}

// What a PROPFIND body asks for; false for a body that is no propfind.
bool parseAsked(const xmlDoc* doc, Asked& asked) {
  if (!doc) return true;  // no body: allprop
  const xmlNode* root = xmlDocGetRootElement(const_cast<xmlDoc*>(doc));
  if (!IsElement(root, kDavNs, "propfind")) return false;
  if (DavChild(root, "propname")) {
    asked.mode = Asked::Mode::kNames;
  } else if (const xmlNode* prop = DavChild(root, "prop")) {
    asked.mode = Asked::Mode::kProps;
    namesOf(prop, asked.props);
  } else if (DavChild(root, "allprop")) {
    asked.mode = Asked::Mode::kAll;
    namesOf(DavChild(root, "include"), asked.props);
  } else {
    return false;
  }
  return true;
}

// The folder's own DIR stream, closed when it goes.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

DirStream openFolder(std::string_view os) {
  const int fd = ::open(std::string(os).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return DirStream(dir);
}

// Writes the responses of the entries below the folder e, depth levels deep (-1: all), as the
// folder is read. The paths of each entry are built in buffers kept across the entries.
void listBelow(Request& q, Describer& describe, Multistatus& out, const Entry& e, int depth) {
  DirStream dir = openFolder(e.os);
  if (!dir) return;
  const bool any_props = q.s.props.AnyBelow(std::string(e.os));
  std::string path(e.path);
  if (path != "/") path += '/';
  std::string os(e.os);
  os += '/';
  std::string href(e.href);
  const size_t path_base = path.size();
  const size_t os_base = os.size();
  const size_t href_base = href.size();
  while (struct dirent* de = ::readdir(dir.get())) {
    const std::string_view name = de->d_name;
    if (name == "." || name == ".." || files::IsTempName(name)) continue;
    path.resize(path_base);
    path += name;
    if (!q.d.Check(path)) continue;
    Entry c;
    if (!StatEntry(::dirfd(dir.get()), de->d_name, c)) continue;
    os.resize(os_base);
    os += name;
    href.resize(href_base);
    AppendHrefSegment(href, name);
    if (c.dir()) href += '/';
    c.path = path;
    c.os = os;
    c.name = name;
    c.href = href;
    c.may_have_props = any_props;
    describe.Append(out.Buffer(), c);
    out.Appended();
    if (c.dir() && depth != 1) {
      struct stat own {};
      // A link to a folder is listed, never walked into.
      if (::fstatat(::dirfd(dir.get()), de->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(own.st_mode)) {
        listBelow(q, describe, out, c, depth < 0 ? depth : depth - 1);
      }
    }
  }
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
  if (!StatEntry(AT_FDCWD, q.os.c_str(), root)) return {404, {}};
  const std::string name = q.path == "/" ? std::string() : fs::Base(q.path);
  const std::string href = Escape(q.Href(q.path, root.dir()));
  root.path = q.path;
  root.os = q.os;
  root.name = name;
  root.href = href;

  Describer describe(q, asked);
  Multistatus out(q.w);
  describe.Append(out.Buffer(), root);
  out.Appended();
  if (depth != 0 && root.dir()) listBelow(q, describe, out, root, depth);
  if (Error err = out.Finish(); !err.ok()) return {0, err};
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
    std::string ns;
    std::string name;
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
      Change c{std::string(NsOf(p)), std::string(NameOf(p)), 200};
      if (LiveNamed(c.ns, c.name)) {
        c.status = 403;
        failed = true;
      } else if (set) {
        props[{c.ns, c.name}] = SerializeElement(p);
      } else {
        props.erase({c.ns, c.name});
      }
      changes.push_back(std::move(c));
    }
  }
  if (!failed) {
    if (Error err = q.s.props.Put(q.os, props); !err.ok()) return {500, err};
  }
  std::string body = "<D:response><D:href>" + Escape(q.Href(q.path, S_ISDIR(st.st_mode))) +
                     "</D:href>";
  for (const Change& c : changes) {
    const int status = failed && c.status == 200 ? 424 : c.status;
    body += "<D:propstat><D:prop>";
    AppendEmptyElement(body, c.ns, c.name);
    body += "</D:prop><D:status>" + StatusLine(status) + "</D:status></D:propstat>";
  }
  body += "</D:response>";
  Multistatus out(q.w);
  out.Add(body);
  return {0, out.Finish()};
}

}  // namespace quenlow::dav
