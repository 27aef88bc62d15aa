// Lends a request to an inner handler with its paths changed for the call only, without copying
// the whole request (header, host, address) on its way in.
// Not thread-safe: one per request, on the thread that serves it.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/web/request.h"

namespace quenlow::web {

// Keeps the decoded path, the raw path and the route variables of a request as they are when it
// is made, and puts them back when it goes out of scope (also when the handler throws). Between
// the two, the holder changes them on the request itself. Other changes to the request stay.
class PathRestorer {
 public:
  explicit PathRestorer(Request& r)
      : r_(r), path_(r.url.path), raw_path_(r.url.raw_path), vars_(r.vars) {}
  ~PathRestorer() {
    r_.url.path = std::move(path_);
    r_.url.raw_path = std::move(raw_path_);
    r_.vars = std::move(vars_);
  }
  PathRestorer(const PathRestorer&) = delete;
  PathRestorer& operator=(const PathRestorer&) = delete;

 private:
  Request& r_;
  std::string path_;
  std::string raw_path_;
  std::map<std::string, std::string> vars_;
};

}  // namespace quenlow::web
