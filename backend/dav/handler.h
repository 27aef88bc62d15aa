// WebDAV (RFC 4918, class 1 and 2) on each user's own tree, mounted by the server under /dav.
//
//   OPTIONS                      DAV: 1, 2 and the methods; answered without signing in
//   PROPFIND                     Depth 0 or 1 (infinity only when Options allow it), streamed
//   PROPPATCH                    dead properties (Modify)
//   GET, HEAD                    the file's content as a raw download gives it (Download)
//   PUT                          a new file as an upload (Create), an existing one as a save
//                                (Modify)
//   DELETE, MKCOL, COPY, MOVE    the file operations of the API (Delete, Create, Create, Rename)
//   LOCK, UNLOCK                 write locks; every write honours them and the "If" header
//
// Every write goes through the same operations as the API's handlers (backend/http/fileops.h,
// resource.h): the same permissions, rules and hooks, so switching protocols bypasses nothing.
//
// Thread-safety: the handler may serve any number of requests at once; its state guards itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/dav/state.h"
#include "backend/http/data.h"

namespace quenlow::dav {

// The methods the handler serves.
const std::vector<std::string>& Methods();

// The handler, to be mounted through the request frame under "/dav".
http::handleFunc Handler(Options options);

// The OPTIONS reply of WebDAV, for paths outside /dav too: Windows' Mini-Redirector asks the
// server's root before it will talk WebDAV below it.
void OptionsHandler(web::ResponseWriter& w, web::Request& r);

// PROPFIND on the server's root (below base_url), which the Mini-Redirector and other clients
// probe before the folder they were given: a multistatus of the root as a plain collection
// and, unless Depth is 0, /dav/ as its member. It tells nothing about any user, so it is
// answered without signing in; the properties are the resource type and display name whatever
// the body asks.
http::HttpHandler RootPropfindHandler(std::string base_url);

}  // namespace quenlow::dav
