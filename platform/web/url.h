// The parts of a request target that handlers look at.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/web/values.h"

namespace quenlow::web {

// A request URL: the path decoded and as it was sent, and the raw query.
//
// Thread-safety: a value type.
struct URL {
  // The decoded path ("/a b" for "/a%20b"); "%2F" decodes to "/".
  std::string path;
  // The path as it was sent, escapes intact. Code that changes path must keep the two in step.
  std::string raw_path;
  // The query after "?" as sent, not decoded nor checked; empty when there is none.
  std::string raw_query;

  // The parsed query; malformed pairs are dropped (see ParseQueryLenient).
  Values Query() const { return ParseQueryLenient(raw_query); }
  // The raw path when it is set, else the path escaped segment by segment.
  std::string EscapedPath() const;
  // The escaped path and, when there is one, "?" and the raw query.
  std::string RequestURI() const;
};

// Parses the target of a request line: an absolute path with an optional query
// ("/a%20b?x=1"), an absolute URL ("http://host/a?x=1", whose path and query are kept) or "*".
// Anything else, and malformed escapes, give the error "invalid URI for request".
Result<URL> ParseRequestTarget(std::string_view target);

}  // namespace quenlow::web
