// The search handler: names of files and directories below a directory of the acting user's own
// part of the tree that match a query line (the query value "query"), searched in the index of
// the root path.
//
//   handle(searchHandler, "/api/search", &store, &server)
//   GET /api/search/docs?query=type:image+cat   with "SessionId: tab-3"
//
// The reply is a JSON list in the order the search returns its results, one object per result
// with its members in ascending order of their names: "path" (relative to the directory
// searched; a directory's ends with "/", a file directly in that directory begins with "/"),
// "dir", and true for each type option that holds ("image", "audio", "archive", "video", "doc",
// "text"). A search of the same user and the same non-empty "SessionId" started later ends an
// earlier one, which then answers []. Results whose path in the acting user's tree his rules
// (the global ones and his own) deny are left out, and only the results shown count towards the
// search's limit.
//
// Thread-safety: the handlers keep no state; the index and the search sessions guard themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/files/indexing.h"
#include "backend/http/data.h"

namespace quenlow::http {

// The scope of a search, relative to the root path: the user's Scope taken as a location below
// the root (a leading "./" or "." names the root itself; it cannot climb above the root), then
// the request path, joined by exactly one "/" so that the request path can only name something
// inside the user's part. /users/ann/docs for ./users/ann and /docs; /docs for . and /docs.
std::string searchScope(std::string_view user_scope, std::string_view request_path);

// The search handler proper over the index index() gives; d.user must be set.
handleFunc searchHandlerOn(std::function<std::shared_ptr<files::Index>()> index);

// withUser around the search over the process-wide index of the root path.
extern const handleFunc searchHandler;

}  // namespace quenlow::http
