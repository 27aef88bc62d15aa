/*
 * Builds the server's route table. Each API handler function is wrapped by http::handle with the
 * store, the server settings and the prefix it is mounted under, then registered with the Router
 * by exact path, prefix or pattern. Uploads, previews and WebDAV are mounted only when their
 * argument is given. Whatever no route matches goes to the web application, except below the
 * reserved prefixes, where it stays a 404.
 */
#include "server/routes.h"

#include <initializer_list>
#include <utility>

#include "backend/dav/handler.h"
#include "backend/http/auth.h"
#include "backend/http/data.h"
#include "backend/http/fileops.h"
#include "backend/http/preview.h"
#include "backend/http/tus.h"
#include "backend/http/public.h"
#include "backend/http/raw.h"
#include "backend/http/resource.h"
#include "backend/http/search.h"
#include "backend/http/settings.h"
#include "backend/http/share.h"
#include "backend/http/users.h"
#include "server/login.h"
#include "server/web_app.h"
#include "web/embed/web_assets.h"

namespace quenlow::server {

void healthHandler(web::ResponseWriter& w, web::Request&) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // Keeps a cache from answering a health probe with an old "ok".
  w.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");
  (void)w.Write("ok");  // a failed write means the client left
}

Router buildRouter(storage::Storage* store, const settings::Server* server, LoginLimiter* limiter,
                   const TrustedProxies* proxies, std::shared_ptr<http::TusStore> tus,
                   std::shared_ptr<img::PreviewService> previews,
                   std::optional<dav::Options> dav) {
  // Captures by reference, which is sound because h is called only while buildRouter runs; the
  // wrapped handlers receive the store and server pointers themselves.
  auto h = [&](const http::handleFunc& fn, const char* prefix) {
    return http::handle(fn, prefix, store, server);
  };
  Router r(server->BaseURL);
  // A prefix route whose handlers all see the paths below the prefix: it is written once.
  auto prefix = [&](const char* p,
                    std::initializer_list<std::pair<const char*, http::handleFunc>> fns) {
    Methods methods;
    for (const auto& [method, fn] : fns) methods[method] = h(fn, p);
    r.Prefix(p, std::move(methods));
  };
  r.Exact("/health", {{"GET", healthHandler}});
  r.Exact("/api/login", {{"POST", h(loginHandler(limiter, proxies), "")}});
  r.Exact("/api/signup", {{"POST", h(signupHandler, "")}});
  r.Exact("/api/renew", {{"POST", h(http::renewHandler, "")}});
  prefix("/api/resources", {{"GET", http::resourceGetHandler},
                            {"PUT", http::resourcePutHandler},
                            {"POST", http::resourcePostHandler},
                            {"DELETE", http::resourceDeleteHandler},
                            {"PATCH", http::resourcePatchHandler}});
  if (tus) {
    // Wrapped once, since tus is moved away here, and the result is copied to four methods. "HEAD"
    // is named because there is no "GET" handler to stand in for it.
    const http::HttpHandler uploads = h(http::tusHandler(std::move(tus)), "/api/tus");
    r.Prefix("/api/tus", {{"POST", uploads},
                          {"HEAD", uploads},
                          {"PATCH", uploads},
                          {"DELETE", uploads},
                          {"OPTIONS", http::tusOptionsHandler}});
  }
  if (previews) {
    const http::HttpHandler own = h(http::previewHandler(previews), "/api/preview/");
    const http::HttpHandler shared =
        h(http::publicPreviewHandler(previews), "/api/public/preview/");
    r.Prefix("/api/preview/", {{"GET", own}, {"HEAD", own}});
    r.Prefix("/api/public/preview/", {{"GET", shared}, {"HEAD", shared}});
  }
  if (dav) {
    // Moves the options out but leaves the optional engaged, so the later test of dav still holds;
    // its contents must not be read again.
    const http::HttpHandler webdav = h(dav::Handler(std::move(*dav)), "/dav");
    Methods methods;
    for (const std::string& m : dav::Methods()) methods[m] = webdav;
    r.Prefix("/dav", std::move(methods));
  }
  prefix("/api/usage", {{"GET", http::diskUsage}});
  prefix("/api/raw", {{"GET", http::rawHandler}});
  prefix("/api/search", {{"GET", http::searchHandler}});
  // Needs its own route: the prefix "/api/share" does not cover "/api/shares", as an "s" follows
  // it instead of "/".
  r.Exact("/api/shares", {{"GET", h(http::shareListHandler, "/api/shares")}});
  prefix("/api/share", {{"GET", http::shareGetsHandler},
                        {"POST", http::sharePostHandler},
                        {"DELETE", http::shareDeleteHandler}});
  prefix("/api/public/share/", {{"GET", http::publicShareHandler}});
  prefix("/api/public/dl/", {{"GET", http::publicDlHandler}});
  r.Exact("/api/users",
          {{"GET", h(http::usersGetHandler, "")}, {"POST", h(http::userPostHandler, "")}});
  // Has three elements, so it never matches "/api/users" itself; the id reaches the handlers as a
  // route variable.
  r.Pattern("/api/users/{id}", {{"GET", h(http::userGetHandler, "")},
                                {"PUT", h(http::userPutHandler, "")},
                                {"DELETE", h(http::userDeleteHandler, "")}});
  r.Exact("/api/settings",
          {{"GET", h(http::settingsGetHandler, "")}, {"PUT", h(http::settingsPutHandler, "")}});
  Methods outside{{"GET", webAppHandler(store, server, webassets::All())}};
  // An exact route for "/" hides the fallback there, so root starts as a copy of outside;
  // otherwise "GET /" would be 405. "PROPFIND" is added for "/" alone: on "/files" it gets 405
  // with "Allow: GET, HEAD, OPTIONS".
  if (dav) {
    outside["OPTIONS"] = dav::OptionsHandler;
    // WebDAV clients probe the root with PROPFIND; the web application stays its GET.
    Methods root = outside;
    root["PROPFIND"] = dav::RootPropfindHandler(server->BaseURL);
    r.Exact("/", std::move(root));
  }
  // The prefixes stay reserved when a feature is not mounted: without dav, "/dav/x" is a 404
  // instead of the web application's page, and so is "/api/tus" without tus.
  r.Fallback(std::move(outside), {"/api", "/health", "/dav"});
  return r;
}

}  // namespace quenlow::server
