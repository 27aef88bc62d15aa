/*
 * Maps between request URLs, paths in the user's tree and OS paths, decides whether a write may go
 * ahead, and streams multistatus replies. CheckWrite leans on the mappings: a resource tagged in
 * an "If" header goes through TreePathOf and then OsOf before its locks or entity tag are looked
 * up. Multistatus sends status 207 as soon as it is built, so a handler must settle other outcomes
 * before that. From then on text gathers in one buffer until flush writes it, and Finish adds the
 * closing tag.
 */
#include "backend/dav/state.h"

#include "backend/dav/if_header.h"
#include "backend/http/resource.h"
#include "platform/fs/os_stat.h"
#include "platform/fs/path.h"
#include "platform/web/escape.h"
#include "platform/web/status_text.h"

namespace quenlow::dav {
namespace {

// A multistatus goes out in writes of at least the server's reply buffer, which passes those
// straight to the connection instead of copying them into itself first.
constexpr size_t kFlushAt = 64 * 1024;

// Segments are escaped one at a time so that the slashes between them stay separators. The loop
// runs while start <= size, so "/" gives two empty segments and comes out as "/".
std::string escapePath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out += web::PathEscape(path.substr(start, end - start));
    if (end < path.size()) out += '/';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string Request::Href(const std::string& tree_path, bool folder) const {
  std::string out = d.settings.server().BaseURL;
  while (out.ends_with('/')) out.pop_back();
  out += "/dav";
  out += escapePath(tree_path == "/" ? "/" : tree_path);
  if (folder && !out.ends_with('/')) out += '/';
  return out;
}

std::string Request::OsOf(const std::string& tree_path) const {
  // A missing user, a missing Fs and a failed RealPath all end as "", so callers can test only for
  // emptiness.
  if (!d.user || !d.user->Fs) return {};
  Result<std::string> os = d.user->Fs->RealPath(tree_path);
  return os.ok() ? *os : std::string();
}

std::optional<std::string> Request::TreePathOf(std::string_view url, int& status) const {
  status = 400;
  std::string_view path = url;
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos && url.substr(0, scheme).find('/') == std::string::npos) {
    // The host is not compared: behind a reverse proxy the client names the proxy's. Only the
    // path counts, and it can only name this user's tree.
    const std::string_view rest = url.substr(scheme + 3);
    const size_t slash = rest.find('/');
    path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  }
  // Query and fragment are cut before decoding, so an escaped "?" or "#" remains part of the name.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.starts_with('/')) return std::nullopt;
  Result<std::string> decoded = web::PathUnescape(path);
  if (!decoded.ok() || decoded->find('\0') != std::string::npos) return std::nullopt;
  // Cleaned before the prefix is compared, so "/dav/../x" is not under /dav.
  const std::string clean = fs::Join("/", *decoded);
  std::string prefix = d.settings.server().BaseURL;
  while (prefix.ends_with('/')) prefix.pop_back();
  prefix += "/dav";
  // The added slash keeps "/davx" out, and the equality lets "/dav" itself through as the root of
  // the tree.
  if (clean != prefix && !clean.starts_with(prefix + "/")) {
    status = 403;
    return std::nullopt;
  }
  status = 0;
  return fs::Join("/", std::string_view(clean).substr(prefix.size()));
}

bool StatOf(const std::string& os, struct stat& st) {
  return ::stat(os.c_str(), &st) == 0 || ::lstat(os.c_str(), &st) == 0;
}

std::string EtagOf(const std::string& name, const struct stat& st) {
  return http::etagOf(fs::FromStat(name, st));
}

int CheckWrite(Request& q, const std::vector<Touched>& touched) {
  std::optional<IfHeader> parsed;
  const std::string value = q.r.header.Get("If");
  if (!value.empty()) {
    parsed = ParseIf(value);
    if (!parsed) return 400;
  }
  const std::set<std::string> tokens = parsed ? parsed->Tokens() : std::set<std::string>{};
  auto locksAllow = [&]() {
    for (const Touched& t : touched) {
      if (!q.s.locks.Allows(t.os, t.below, q.d.user->Username, tokens)) return false;
    }
    return true;
  };
  // With no header no token was submitted, so the locks alone decide between 0 and 423.
  if (!parsed) return locksAllow() ? 0 : 423;
  // An untagged condition speaks of the request's own resource. A tag that maps nowhere becomes
  // "", which has no token and no entity tag, instead of failing the request.
  auto osOfTag = [&](const std::string& resource) -> std::string {
    if (resource.empty()) return q.os;
    int status = 0;
    std::optional<std::string> path = q.TreePathOf(resource, status);
    return path ? q.OsOf(*path) : std::string();
  };
  IfResolver resolve;
  resolve.has_token = [&](const std::string& resource, const std::string& token) {
    const std::string os = osOfTag(resource);
    if (os.empty()) return false;
    for (const Lock& l : q.s.locks.Covering(os)) {
      if (l.token == token) return true;
    }
    return false;
  };
  resolve.etag = [&](const std::string& resource) -> std::string {
    const std::string os = osOfTag(resource);
    struct stat st;
    if (os.empty() || !StatOf(os, st)) return {};
    return EtagOf(fs::Base(os), st);
  };
  // The header is judged first: one that does not hold is 412 whatever it submits.
  if (!Evaluate(*parsed, resolve)) return 412;
  return locksAllow() ? 0 : 423;
}

Multistatus::Multistatus(web::ResponseWriter& w) : w_(w) {
  w_.Header().Set("Content-Type", "application/xml; charset=utf-8");
  w_.WriteHeader(207);
  // 64 KiB plus a quarter is 80 KiB, room for the response that crosses the bound without growing
  // the buffer.
  buf_.reserve(kFlushAt + kFlushAt / 4);
  buf_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
}

// Closes the document when a handler returns early. The error is dropped here, so a caller that
// needs it calls Finish itself.
Multistatus::~Multistatus() { (void)Finish(); }

void Multistatus::Add(std::string_view xml) {
  buf_ += xml;
  Appended();
}

void Multistatus::Appended() {
  if (buf_.size() >= kFlushAt) flush();
}

void Multistatus::flush() {
  // After the first failed write nothing more is sent, but the buffer is still emptied, so memory
  // stays bounded.
  if (err_.ok() && !buf_.empty()) err_ = w_.Write(buf_);
  buf_.clear();
}

Error Multistatus::Finish() {
  // The closing tag is written once; a later call, such as the destructor's, just returns the same
  // error.
  if (finished_) return err_;
  finished_ = true;
  buf_ += "</D:multistatus>\n";
  flush();
  return err_;
}

std::string StatusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(web::StatusText(status));
}

}  // namespace quenlow::dav
