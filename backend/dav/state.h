// What the WebDAV methods share: the server's lock table, dead properties and sign-in, and the
// view of one request (its path in the user's tree, its OS path, the URL of a path).
//
// Thread-safety: State is shared by every request and guards itself; a Request belongs to one.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/dav/dav_auth.h"
#include "backend/dav/dead_props.h"
#include "backend/dav/locks.h"
#include "backend/http/data.h"

namespace quenlow::dav {

struct Options {
  AuthOptions auth;
  // PROPFIND may walk a whole tree (Depth: infinity); else that is refused.
  bool depth_infinity = false;
  // Where the dead properties live (<database>.dav).
  std::string state_dir;
};

struct State {
  explicit State(Options o)
      : options(o), authenticate(o.auth), props(o.state_dir + "/props") {}
  Options options;
  Authenticator authenticate;
  DeadProps props;
  LockTable locks;
};

struct Request {
  web::ResponseWriter& w;
  web::Request& r;
  http::data& d;
  State& s;
  std::string path;  // cleaned, inside the user's tree: "/" or "/a/b"
  std::string os;    // its OS path

  // The URL path of a tree path, escaped; folders end with "/".
  std::string Href(const std::string& tree_path, bool folder) const;
  // The OS path of a tree path; "" when it has none.
  std::string OsOf(const std::string& tree_path) const;
  // The tree path a URL (absolute, or an absolute path) names under /dav/ of this server:
  // decoded once, cleaned (whatever its host). nullopt for one elsewhere (status says 400 or
  // 403).
  std::optional<std::string> TreePathOf(std::string_view url, int& status) const;
};

// stat(2) of os, links followed (a dangling link reports itself).
bool StatOf(const std::string& os, struct stat& st);
// The entity tag of an entry, as raw downloads and the API give it.
std::string EtagOf(const std::string& name, const struct stat& st);

// One resource a write changes, for the lock checks: the resource itself, everything below it
// too, or (member) the folder whose membership changes.
struct Touched {
  std::string os;
  bool below = false;
};

// The lock and "If" checks of a write: (0) when it may go ahead; 400 for an "If" header that does
// not parse, 412 when it does not hold, then 423 when a lock on a touched resource has not had
// its token submitted by its owner.
int CheckWrite(Request& q, const std::vector<Touched>& touched);

// The streaming multistatus replies: responses are appended to one buffer, which goes out
// whenever it has grown past a bound, so a reply of any length takes bounded memory.
class Multistatus {
 public:
  explicit Multistatus(web::ResponseWriter& w);
  ~Multistatus();
  void Add(std::string_view xml);
  // The buffer to append whole responses to; call Appended after each.
  std::string& Buffer() { return buf_; }
  void Appended();
  Error Finish();

 private:
  void flush();
  web::ResponseWriter& w_;
  std::string buf_;
  bool finished_ = false;
  Error err_;
};

// The reason line of a status ("HTTP/1.1 200 OK").
std::string StatusLine(int status);

// The handlers of the methods (each returns the frame's reply).
http::Reply Propfind(Request& q);
http::Reply Proppatch(Request& q);
http::Reply LockMethod(Request& q);
http::Reply UnlockMethod(Request& q);

// The lockdiscovery element's content for the locks covering os.
std::string LockDiscovery(State& s, const std::string& os);
std::string ActiveLock(const Lock& l);

}  // namespace quenlow::dav
