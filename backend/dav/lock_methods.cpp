// LOCK and UNLOCK.
#include <sys/stat.h>

#include <cstdlib>

#include "backend/dav/state.h"
#include "backend/dav/xml.h"
#include "backend/fileutils/place.h"
#include "backend/http/fileops.h"
#include "platform/fs/path.h"

namespace quenlow::dav {
namespace {

// The first time-out of a "Timeout" header we can read ("Second-N" or "Infinite"); 0 for the
// longest we grant.
int64_t askedTimeout(const std::string& header) {
  // Commas separate the alternatives, which are tried from left to right: "Second-0, Second-60"
  // gives 60, since an item without a positive whole number is passed over.
  std::string_view rest = header;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "Infinite") return 0;
    if (item.starts_with("Second-")) {
      const std::string digits(item.substr(7));
      char* end = nullptr;
      // A number too large comes back from strtoll as the largest long long, which the lock table
      // later cuts to kMaxLockSeconds.
      const long long n = std::strtoll(digits.c_str(), &end, 10);
      if (end && *end == '\0' && n > 0) return n;
    }
  }
  return 0;
}

http::Reply lockReply(Request& q, const Lock& l, int status, bool with_token) {
  if (with_token) q.w.Header().Set("Lock-Token", "<" + l.token + ">");
  q.w.Header().Set("Content-Type", "application/xml; charset=utf-8");
  q.w.WriteHeader(status);
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" +
      ActiveLock(l) + "</D:lockdiscovery></D:prop>\n";
  // Status and body are already written, so the reply carries status 0 and just the error of the
  // write.
  return {0, q.w.Write(body)};
}

// Tries each bracketed text with a "(" somewhere before it as a lock token and answers with the
// first lock that LockTable::Refresh accepts for this path and user. A resource tag at the very
// start has no parenthesis before it and is skipped; one after a list is tried too, and fails
// because no lock has it for a token. If no token is accepted, the answer is 412.
http::Reply refresh(Request& q) {
  const std::string value = q.r.header.Get("If");
  size_t open = value.find('<');
  // The token is the first state token in a list: skip a resource tag.
  while (open != std::string::npos) {
    const size_t paren = value.rfind('(', open);
    const size_t close = value.find('>', open);
    if (close == std::string::npos) break;
    if (paren != std::string::npos) {
      const std::string token = value.substr(open + 1, close - open - 1);
      Result<Lock> l = q.s.locks.Refresh(token, q.os, q.d.user->Username,
                                         askedTimeout(q.r.header.Get("Timeout")));
      if (l.ok()) return lockReply(q, *l, 200, false);
    }
    open = value.find('<', close);
  }
  return {412, {}};
}

}  // namespace

// The token and href are escaped as text, while the owner goes in as it is because LockMethod
// stored it as a serialised element. The time-out is the granted length, not the time that is
// left.
std::string ActiveLock(const Lock& l) {
  std::string out = "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
  out += l.exclusive ? "<D:exclusive/>" : "<D:shared/>";
  out += "</D:lockscope><D:depth>";
  out += l.infinite ? "infinity" : "0";
  out += "</D:depth>";
  if (!l.owner.empty()) out += l.owner;
  out += "<D:timeout>Second-" + std::to_string(l.timeout_seconds) + "</D:timeout>";
  out += "<D:locktoken><D:href>" + Escape(l.token) + "</D:href></D:locktoken>";
  out += "<D:lockroot><D:href>" + Escape(l.href) + "</D:href></D:lockroot></D:activelock>";
  return out;
}

std::string LockDiscovery(State& s, const std::string& os) {
  std::string out;
  for (const Lock& l : s.locks.Covering(os)) out += ActiveLock(l);
  return out;
}

// Takes a new lock when the request has a body and refreshes a held one when it has none. The lock
// is taken before a missing file is made, so a conflict answers 423 without leaving a file behind.
http::Reply LockMethod(Request& q) {
  const users::Permissions& perm = q.d.user->Perm;
  if (!(perm.Modify || perm.Create) || !q.d.Check(q.path)) return {403, {}};
  if (q.path == "/") return {403, {}};
  Result<XmlDoc> doc = ReadXmlBody(q.r);
  if (!doc.ok()) return {Is(doc.error(), ErrBadXml()) ? 400 : 413, doc.error()};
  if (!doc->get()) return refresh(q);

  const xmlNode* info = xmlDocGetRootElement(doc->get());
  if (!IsElement(info, kDavNs, "lockinfo")) return {400, {}};
  const xmlNode* scope = DavChild(info, "lockscope");
  const xmlNode* type = DavChild(info, "locktype");
  if (!scope || !type || !DavChild(type, "write")) return {400, {}};
  Lock l;
  if (DavChild(scope, "exclusive")) {
    l.exclusive = true;
  } else if (DavChild(scope, "shared")) {
    l.exclusive = false;
  } else {
    return {400, {}};
  }
  const std::string depth = q.r.header.Get("Depth");
  // No Depth header means infinity; 1 is refused, as a lock is either on the resource alone or on
  // everything below it too.
  if (depth.empty() || depth == "infinity") {
    l.infinite = true;
  } else if (depth != "0") {
    return {400, {}};
  }
  if (const xmlNode* owner = DavChild(info, "owner")) l.owner = SerializeElement(owner);
  l.root = q.os;
  l.user = q.d.user->Username;
  l.timeout_seconds = askedTimeout(q.r.header.Get("Timeout"));

  struct stat st;
  const bool exists = StatOf(q.os, st);
  l.href = q.Href(q.path, exists && S_ISDIR(st.st_mode));
  if (!exists) {
    // Locking an unmapped URL makes an empty file there (RFC 4918 section 7.3), as an upload.
    struct stat parent;
    if (!StatOf(fs::Dir(q.os), parent) || !S_ISDIR(parent.st_mode)) return {409, {}};
    // A new file also changes its folder, so the folder's path is checked along with the file's
    // own.
    if (int refused = CheckWrite(q, {{q.os}, {fs::Dir(q.os)}})) return {refused, {}};
  }
  Result<Lock> taken = q.s.locks.Take(l);
  if (!taken.ok()) return {423, {}};
  if (!exists) {
    http::UploadTarget target;
    http::Reply refused = http::checkUpload(q.d, q.path, false, target);
    if (refused.status == 0) {
      io::StringReader empty("");
      refused = http::runUpload(q.w, q.d, target, [&]() -> Result<struct stat> {
        return fileutils::Receive(target.os, empty, fileutils::ReceiveOptions{});
      });
    }
    // Status 0 or one below 300 counts as made; otherwise the lock goes again, or it would hold a
    // path with no file until it timed out.
    if (refused.status >= 300) {
      (void)q.s.locks.Release(taken->token, q.os, l.user);
      return refused;
    }
    q.s.props.Removed(q.os);
  }
  return lockReply(q, *taken, exists ? 200 : 201, true);
}

// The header holds the token in angle brackets, which are cut off before the lookup. 409 covers an
// unknown or expired token, a lock of another user and a lock that does not cover this path.
http::Reply UnlockMethod(Request& q) {
  std::string token = q.r.header.Get("Lock-Token");
  if (token.size() < 2 || token.front() != '<' || token.back() != '>') return {400, {}};
  token = token.substr(1, token.size() - 2);
  if (!q.s.locks.Release(token, q.os, q.d.user->Username)) return {409, {}};
  return {204, {}};
}

}  // namespace quenlow::dav
