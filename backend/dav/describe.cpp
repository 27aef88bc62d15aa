/*
 * Builds the response element of one resource for a PROPFIND reply. Describer::Append chooses
 * between a single-pass writer, for a plain allprop without dead properties or locks, and a
 * general path that goes property by property and gathers the missing ones for a 404 propstat.
 * Both write the properties in the same order, so a change to one has to be made in the other.
 * Dates, the last media type and the quota are kept from entry to entry, while dead properties are
 * read anew for each one.
 */
#include "backend/dav/describe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <charconv>
#include <cstring>

#include "backend/dav/xml.h"
#include "platform/mime/mime.h"
#include "platform/web/serve_content.h"

namespace quenlow::dav {
namespace {

// The element names of the live properties, and their opening and closing tags, by Live.
struct LiveTags {
  std::string_view name;
  std::string_view open;
  std::string_view close;
};
// Indexed by the numeric value of Live, so the rows must keep the order of the enum:
// kContentLength is 1 and selects the second row. A row out of place would still compile but write
// another property's tag.
constexpr std::array<LiveTags, 11> kLive = {{
    {"resourcetype", "<D:resourcetype>", "</D:resourcetype>"},
    {"getcontentlength", "<D:getcontentlength>", "</D:getcontentlength>"},
    {"getlastmodified", "<D:getlastmodified>", "</D:getlastmodified>"},
    {"getetag", "<D:getetag>", "</D:getetag>"},
    {"getcontenttype", "<D:getcontenttype>", "</D:getcontenttype>"},
    {"creationdate", "<D:creationdate>", "</D:creationdate>"},
    {"displayname", "<D:displayname>", "</D:displayname>"},
    {"supportedlock", "<D:supportedlock>", "</D:supportedlock>"},
    {"lockdiscovery", "<D:lockdiscovery>", "</D:lockdiscovery>"},
    {"quota-available-bytes", "<D:quota-available-bytes>", "</D:quota-available-bytes>"},
    {"quota-used-bytes", "<D:quota-used-bytes>", "</D:quota-used-bytes>"},
}};

// The live properties allprop gives: all but the quota ones.
constexpr int kAllpropLive = static_cast<int>(Live::kLockDiscovery) + 1;

// What allprop ends with on a resource no lock covers.
constexpr std::string_view kUnlocked =
    "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype>"
    "<D:write/></D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype></D:lockentry></D:supportedlock><D:lockdiscovery/>";
// Cut from kUnlocked so that the two texts cannot drift apart. This works only while kUnlocked
// ends with exactly the empty lockdiscovery element.
constexpr std::string_view kSupportedLock =
    kUnlocked.substr(0, kUnlocked.size() - std::string_view("<D:lockdiscovery/>").size());
// The end of a response whose properties were all found.
constexpr std::string_view kFoundEnd =
    "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";

std::string_view nameOf(Live p) { return kLive[static_cast<size_t>(p)].name; }
void open(std::string& out, Live p) { out += kLive[static_cast<size_t>(p)].open; }
void close(std::string& out, Live p) { out += kLive[static_cast<size_t>(p)].close; }

void appendNumber(std::string& out, uint64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Writes into room made beforehand, without a check of the room per piece.
class Stretch {
 public:
  // The caller owns the room and must not resize the string during the writing, since a
  // reallocation would leave this pointer dangling.
  explicit Stretch(char* at) : at_(at) {}
  void Put(std::string_view s) {
    std::memcpy(at_, s.data(), s.size());
    at_ += s.size();
  }
  // Twenty bytes are enough for the largest uint64_t, 18446744073709551615.
  void Number(uint64_t n) { at_ = std::to_chars(at_, at_ + 20, n).ptr; }
  void Etag(const struct timespec& modified, int64_t size) { at_ = PutEtag(at_, modified, size); }
  // s escaped for element content, as AppendEscaped does.
  void Escaped(std::string_view s) {
    for (char c : s) {
      switch (c) {
        case '&': Put("&amp;"); break;
        case '<': Put("&lt;"); break;
        case '>': Put("&gt;"); break;
        case '"': Put("&quot;"); break;
        default: *at_++ = c;
      }
    }
  }
  char* end() const { return at_; }

 private:
  char* at_;
};

// Any status but 200 yields the 404 line, so this fits only the two statuses Append writes. The
// lines are built once, on first use.
const std::string& statusLine(int status) {
  static const std::string ok = StatusLine(200);
  static const std::string missing = StatusLine(404);
  return status == 200 ? ok : missing;
}

}  // namespace

std::optional<Live> LiveNamed(std::string_view ns, std::string_view name) {
  if (ns != kDavNs) return std::nullopt;
  for (size_t i = 0; i < kLive.size(); ++i) {
    // The index of the row is the enum value. The comparison is exact, so a name in different
    // letter case is not live.
    if (kLive[i].name == name) return static_cast<Live>(i);
  }
  return std::nullopt;
}

bool StatEntry(int dirfd, const char* name, Entry& e) {
  struct statx sx {};
  // Flags of 0 follow a symbolic link. Any failure, not only a missing target, leads to the second
  // call, which looks at the link itself. If that fails too, e is left unchanged.
  int rc = ::statx(dirfd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (rc != 0) {
    rc = ::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx);
  }
  if (rc != 0) return false;
  e.is_dir = S_ISDIR(sx.stx_mode);
  e.size = static_cast<int64_t>(sx.stx_size);
  e.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), sx.stx_mtime.tv_nsec};
  // Not every file system records a birth time. The returned mask tells whether it was filled in;
  // otherwise the modification time stands in.
  e.born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  return true;
}

// The D prefix must be bound by an enclosing element, as nothing here declares it. Other
// namespaces are declared on the element itself: urn:x with the name a gives X:a with xmlns:X set
// to urn:x. An empty namespace gets an empty xmlns, which undoes any default namespace around it.
void AppendEmptyElement(std::string& out, std::string_view ns, std::string_view name) {
  if (ns == kDavNs) {
    out += "<D:";
    out += name;
    out += "/>";
  } else if (ns.empty()) {
    out += '<';
    out += name;
    out += " xmlns=\"\"/>";
  } else {
    out += "<X:";
    out += name;
    out += " xmlns:X=\"";
    AppendEscaped(out, ns);
    out += "\"/>";
  }
}

// Reads the store at most once per entry, and not at all when the entry is known to have no
// properties. Append must reset dead_read_ before each entry, or the previous entry's properties
// would be returned.
const DeadProps::Props& Describer::deadOf(const Entry& e) {
  if (!dead_read_) {
    dead_ = e.may_have_props ? q_.s.props.Get(std::string(e.os)) : DeadProps::Props{};
    dead_read_ = true;
  }
  return dead_;
}

// Asks the file system once per Describer, at the root of the user's tree, so every entry of a
// listing reports the same figures. quota_ is set before the call: if statvfs fails, both figures
// stay 0 and it is not tried again.
uint64_t Describer::quota(Live p) {
  if (!quota_) {
    struct statvfs vfs {};
    quota_ = Quota{};
    if (::statvfs(q_.OsOf("/").c_str(), &vfs) == 0) {
      // f_bavail leaves out blocks reserved for the superuser, while f_bfree includes them, so the
      // two figures need not add up to the whole disk. With 1000 blocks of 4096 bytes, 300 free
      // and 250 available, available is 1024000 and used is 2867200.
      quota_->available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
      quota_->used = static_cast<uint64_t>(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
    }
  }
  return p == Live::kQuotaUsed ? quota_->used : quota_->available;
}

// Looks a type up only when the extension differs from the previous file's, so a run of like files
// costs one lookup. The view points into last_type_ and holds until a call with another extension.
std::string_view Describer::contentTypeOf(const Entry& e) {
  const std::string_view ext = web::Ext(e.name);
  if (ext != last_ext_) {
    const std::string type = mime::TypeByExtension(ext);
    last_type_ = Escape(type.empty() ? "application/octet-stream" : type);
    last_ext_ = ext;
  }
  return last_type_;
}

void Describer::appendPlainAllprop(std::string& out, const Entry& e) {
  // The three texts are fetched before the buffer grows because their lengths count towards the
  // room. The type stays empty for a folder, which has none.
  const std::string_view modified = dates_.Http(e.modified.tv_sec);
  const std::string_view created = dates_.Iso(e.born);
  const std::string_view type = e.dir() ? std::string_view() : contentTypeOf(e);
  // The buffer may already hold earlier responses. An offset survives the resize, which can move
  // the buffer; the pointer for Stretch is therefore taken only afterwards.
  const size_t at = out.size();
  // Every fixed part together is under 1 KiB; an escaped character takes at most 6 bytes.
  out.resize(at + 1024 + e.href.size() + 6 * e.name.size() + kMaxEtag + modified.size() +
             created.size() + type.size());
  Stretch w(out.data() + at);
  w.Put("<D:response><D:href>");
  w.Put(e.href);
  if (e.dir()) {
    w.Put("</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>");
  } else {
    w.Put("</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>");
    w.Number(static_cast<uint64_t>(e.size));
    w.Put("</D:getcontentlength>");
  }
  w.Put("<D:getlastmodified>");
  w.Put(modified);
  w.Put("</D:getlastmodified><D:getetag>");
  w.Etag(e.modified, e.size);
  w.Put("</D:getetag>");
  if (!e.dir()) {
    w.Put("<D:getcontenttype>");
    w.Put(type);
    w.Put("</D:getcontenttype>");
  }
  w.Put("<D:creationdate>");
  w.Put(created);
  if (e.name.empty()) {
    w.Put("</D:creationdate><D:displayname/>");
  } else {
    w.Put("</D:creationdate><D:displayname>");
    w.Escaped(e.name);
    w.Put("</D:displayname>");
  }
  w.Put(kUnlocked);
  w.Put(kFoundEnd);
  // Cuts off the room that was not needed. A name of 10 plain characters reserves 60 bytes but
  // uses 10, and the rest would otherwise stay in the reply as zero bytes.
  out.resize(static_cast<size_t>(w.end() - out.data()));
}

// A folder's length and media type return false before anything is appended, so out is unchanged.
// Append then lists the property as missing if it was named, and ignores the result under allprop.
bool Describer::appendLive(std::string& out, const Entry& e, Live p) {
  switch (p) {
    case Live::kResourceType:
      out += e.dir() ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
      return true;
    case Live::kContentLength:
      if (e.dir()) return false;
      open(out, p);
      appendNumber(out, static_cast<uint64_t>(e.size));
      close(out, p);
      return true;
    case Live::kLastModified:
      open(out, p);
      dates_.AppendHttp(out, e.modified.tv_sec);
      close(out, p);
      return true;
    case Live::kEtag:
      open(out, p);
      AppendEtag(out, e.modified, e.size);
      close(out, p);
      return true;
    case Live::kContentType:
      if (e.dir()) return false;
      open(out, p);
      out += contentTypeOf(e);
      close(out, p);
      return true;
    case Live::kCreationDate:
      open(out, p);
      dates_.AppendIso(out, e.born);
      close(out, p);
      return true;
    case Live::kDisplayName:
      if (e.name.empty()) {
        out += "<D:displayname/>";
        return true;
      }
      open(out, p);
      AppendEscaped(out, e.name);
      close(out, p);
      return true;
    case Live::kSupportedLock:
      out += kSupportedLock;
      return true;
    case Live::kLockDiscovery: {
      // With no lock held anywhere, the lookup and the copy of the path are skipped.
      const std::string locks = q_.s.locks.Empty() ? std::string()
                                                   : LockDiscovery(q_.s, std::string(e.os));
      if (locks.empty()) {
        out += "<D:lockdiscovery/>";
        return true;
      }
      open(out, p);
      out += locks;
      close(out, p);
      return true;
    }
    case Live::kQuotaAvailable:
    case Live::kQuotaUsed:
      open(out, p);
      appendNumber(out, quota(p));
      close(out, p);
      return true;
  }
  return false;
}

void Describer::Append(std::string& out, const Entry& e) {
  using Mode = Asked::Mode;
  // The single pass needs all of these to hold: an include list may name quota properties, and
  // dead properties or locks would add text that the pass neither writes nor makes room for.
  if (asked_.mode == Mode::kAll && asked_.props.empty() && !e.may_have_props &&
      q_.s.locks.Empty()) {
    appendPlainAllprop(out, e);
    return;
  }
  // State of the previous entry, cleared so that its dead properties and missing names do not show
  // up in this one.
  dead_read_ = false;
  missing_.clear();
  out += "<D:response><D:href>";
  out += e.href;
  out += "</D:href>";
  // Two marks in the buffer: props_at tells later whether any property was written, and
  // propstat_at is where to cut if none was.
  const size_t propstat_at = out.size();
  out += "<D:propstat><D:prop>";
  const size_t props_at = out.size();
  if (asked_.mode == Mode::kNames) {
    for (int i = 0; i < kAllpropLive; ++i) {
      const Live p = static_cast<Live>(i);
      // Leaves out the same two properties for which appendLive returns false on a folder.
      if (e.dir() && (p == Live::kContentLength || p == Live::kContentType)) continue;
      AppendEmptyElement(out, kDavNs, nameOf(p));
    }
    for (const auto& [key, xml] : deadOf(e)) AppendEmptyElement(out, key.first, key.second);
  } else {
    if (asked_.mode == Mode::kAll) {
      // The two lock properties end the allprop range. Without locks their text is the same for
      // every entry, so one constant replaces both calls.
      constexpr int kFirstConstant = static_cast<int>(Live::kSupportedLock);
      for (int i = 0; i < kFirstConstant; ++i) appendLive(out, e, static_cast<Live>(i));
      if (q_.s.locks.Empty()) {
        out += kUnlocked;
      } else {
        for (int i = kFirstConstant; i < kAllpropLive; ++i) {
          appendLive(out, e, static_cast<Live>(i));
        }
      }
      // The stored text is the whole element, so it goes out as it is.
      for (const auto& [key, xml] : deadOf(e)) out += xml;
    }
    for (const Asked::Name& n : asked_.props) {
      if (n.live) {
        const bool quota = *n.live == Live::kQuotaAvailable || *n.live == Live::kQuotaUsed;
        // allprop has given the others already.
        if (asked_.mode == Mode::kAll && !quota) continue;
        if (!appendLive(out, e, *n.live)) AppendEmptyElement(missing_, n.ns, n.name);
        continue;
      }
      // Dead properties were all written above, so a name in the include list would only repeat
      // one. A name that does not exist is passed over without a 404.
      if (asked_.mode == Mode::kAll) continue;
      const DeadProps::Props& dead = deadOf(e);
      auto it = dead.find({n.ns, n.name});
      if (it != dead.end()) {
        out += it->second;
      } else {
        AppendEmptyElement(missing_, n.ns, n.name);
      }
    }
  }
  // Allprop and propname end here every time, since only properties asked for by name can be
  // recorded as missing.
  if (missing_.empty()) {
    out += kFoundEnd;
    return;
  }
  // If nothing was found, the propstat already opened is cut away again. A folder asked only for
  // getcontentlength thus gets a single propstat, the 404 one.
  if (out.size() != props_at) {
    out += "</D:prop><D:status>";
    out += statusLine(200);
    out += "</D:status></D:propstat>";
  } else {
    out.resize(propstat_at);
  }
  if (!missing_.empty()) {
    out += "<D:propstat><D:prop>";
    out += missing_;
    out += "</D:prop><D:status>";
    out += statusLine(404);
    out += "</D:status></D:propstat>";
  }
  out += "</D:response>";
}

}  // namespace quenlow::dav
