// The route table of the quenlow server: which handler serves which method and path.
//
//   Router router("/app");                                   // every route lives under /app
//   router.Exact("/api/login", {{"POST", login}});
//   router.Prefix("/api/resources", {{"GET", get}, {"PUT", put}});
//   router.Pattern("/api/users/{id}", {{"GET", one}});       // sets the route variable "id"
//   router(w, r);
//
// A path is matched after the base URL is taken off its front (the decoded and the raw path each
// lose it, as the request frame's own prefix stripping does). An exact route wins over a pattern,
// a pattern over a prefix, and a longer prefix over a shorter one. A prefix without a trailing "/"
// matches itself and whatever lies below it ("/api/share" matches "/api/share/x" but not
// "/api/shares"); one with a trailing "/" matches every path that begins with it. A "{name}"
// element of a pattern matches one non-empty path element.
//
// A known path asked with a method it does not serve is 405 with "Allow"; "HEAD" is served by the
// "GET" handler when the route names none of its own. Any other path goes to the fallback, when
// one is set and the path does not lie under one of its reserved prefixes; else it is 404.
//
// Thread-safety: routes are added before the router serves; afterwards it is only read and may be
// called from any number of threads at once.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http/utils.h"
#include "platform/web/request.h"
#include "platform/web/response_writer.h"

namespace quenlow::server {

// Handlers of one path by request method ("GET", "PUT", ...).
using Methods = std::map<std::string, http::HttpHandler>;

class Router {
 public:
  // base is the URL prefix every route lives under; "" or "/" for none. A trailing "/" is
  // dropped.
  explicit Router(std::string base = "");

  void Exact(std::string path, Methods methods);
  void Prefix(std::string prefix, Methods methods);
  void Pattern(std::string pattern, Methods methods);
  // Serves the paths no route matches, except those equal to or below a reserved prefix
  // ("/api" keeps "/api/nothing" a 404).
  void Fallback(Methods methods, std::vector<std::string> reserved);

  // Serves one request. The handler gets r itself, without the base and with the route
  // variables; r's paths and variables are as before when this returns.
  void operator()(web::ResponseWriter& w, web::Request& r) const;

  // The "Allow" value of methods: their names in order, with "HEAD" beside "GET".
  static std::string Allow(const Methods& methods);

 private:
  struct PatternRoute {
    std::vector<std::string> elements;  // "{name}" for a variable
    Methods methods;
  };
  struct PrefixRoute {
    std::string prefix;
    Methods methods;
  };

  // The routes for path, or null; vars receives a pattern's variables.
  const Methods* match(std::string_view path, std::map<std::string, std::string>& vars) const;

  std::string base_;
  std::map<std::string, Methods, std::less<>> exact_;
  std::vector<PatternRoute> patterns_;
  std::vector<PrefixRoute> prefixes_;  // longest first
  Methods fallback_;
  std::vector<std::string> reserved_;
};

}  // namespace quenlow::server
