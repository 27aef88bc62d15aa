// PROPFIND and PROPPATCH.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "backend/dav/describe.h"
#include "backend/dav/prop_text.h"
#include "backend/dav/state.h"
#include "backend/dav/xml.h"
#include "backend/files/file_cache.h"
#include "backend/http/file_options.h"
#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"

namespace quenlow::dav {
namespace {

// Adds the element children of prop to out, passing over the text and comments between them. A
// null prop adds nothing, which parseAsked relies on for an allprop without an include.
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
  // The order decides if a body holds several of these: propname wins over prop, and prop over
  // allprop.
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

// Calls visit(entry) for each entry of the folder at path that the request may see, from the
// folder's stored description: what the API's listing answers from, so a listing costs no read
// of the folder and no report per entry while nothing changes (file_cache.h).
template <typename Visit>
void forEachEntry(Request& q, std::string_view path, Visit&& visit) {
  files::FileOptions opts = http::fileOptionsFor(q.d, std::string(path));
  opts.Expand = true;
  Result<files::Description> folder = files::DescribeFaster(opts);
  // A folder that cannot be described adds no entries. Its own response is already in the reply by
  // then, and the listing goes on with the rest.
  if (!folder.ok()) return;
  if (folder->entries) {
    folder->entries->ForEach(visit);
  } else if (folder->info.Listing) {
    // A description nobody stores holds the entries the checker allowed.
    for (const files::FileInfo& entry : folder->info.Listing->Items) visit(entry);
  }
}

// Writes the responses of the entries below the folder e, depth levels deep (-1: all). The
// paths of each entry are built in buffers kept across the entries (its tree path only for a
// folder walked into).
void listBelow(Request& q, Describer& describe, Multistatus& out, const Entry& e, int depth) {
  // Asked once for the folder, so that no entry needs a question of its own to set may_have_props.
  const bool any_props = q.s.props.AnyBelow(std::string(e.os));
  std::string path(e.path);
  // The tree's root already ends in a slash; a second one would give paths such as //name.
  if (path != "/") path += '/';
  std::string os(e.os);
  os += '/';
  std::string href(e.href);
  const size_t path_base = path.size();
  const size_t os_base = os.size();
  const size_t href_base = href.size();
  forEachEntry(q, e.path, [&](const files::FileInfo& item) {
    const std::string_view name = item.Name;
    // Cuts off the previous entry's name and leaves the folder's part in place.
    os.resize(os_base);
    os += name;
    href.resize(href_base);
    AppendHrefSegment(href, name);
    // Added after the escaping, which would turn a slash into %2F.
    if (item.IsDir) href += '/';
    Entry c;
    c.is_dir = item.IsDir;
    c.size = item.Size;
    c.modified = fs::ToTimespec(item.ModTime);
    // With no birth time known, the time of the last change stands in for it.
    c.born = item.BirthTime == fs::Time{}
                 ? c.modified.tv_sec
                 : std::chrono::floor<std::chrono::seconds>(item.BirthTime.time_since_epoch())
                       .count();
    c.os = os;
    c.name = name;
    c.href = href;
    c.may_have_props = any_props;
    describe.Append(out.Buffer(), c);
    out.Appended();
    // A link to a folder is listed, never walked into.
    if (item.IsDir && !item.IsSymlink && depth != 1) {
      path.resize(path_base);
      path += name;
      c.path = path;
      // Depth 1 does not get here, and -1 is passed on unchanged, so it does not run out. The call
      // builds its paths in buffers of its own, which leaves those of this folder intact for the
      // next entry.
      listBelow(q, describe, out, c, depth < 0 ? depth : depth - 1);
    }
  });
}

}  // namespace

// Settles what can refuse the request before the Multistatus is begun: depth, body, the server's
// limit on depth, access and existence. After that the resource itself is described first and
// then, for a folder and a depth other than 0, the entries below it, all through one Describer and
// one output buffer.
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
  // -1 comes from a missing Depth header as well, so a client that names no depth is refused here
  // too.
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

// Applies the changes all or none: they are made in document order on a local copy, which Put
// stores only if no change was refused. Each property named gets a status of its own in the reply.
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
      // Refusing a live property does not end the loop, as the reply has to name the remaining
      // properties too.
      if (LiveNamed(c.ns, c.name)) {
        c.status = 403;
        failed = true;
      } else if (set) {
        props[{c.ns, c.name}] = SerializeElement(p);
      } else {
        // Removing a property that is not there counts as done, with status 200.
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
    // After a refusal nothing was stored, so changes that would have worked are reported as 424:
    // setting one dead and one live property gives 424 for the first and 403 for the second.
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
