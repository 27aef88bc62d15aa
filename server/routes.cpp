#include "server/routes.h"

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
  w.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");
  w.Write("ok");
}

Router buildRouter(storage::Storage* store, const settings::Server* server, LoginLimiter* limiter,
                   const TrustedProxies* proxies, std::shared_ptr<http::TusStore> tus,
                   std::shared_ptr<img::PreviewService> previews) {
  auto h = [&](const http::handleFunc& fn, const char* prefix) {
    return http::handle(fn, prefix, store, server);
  };
  Router r(server->BaseURL);
  r.Exact("/health", {{"GET", healthHandler}});
  r.Exact("/api/login", {{"POST", h(loginHandler(limiter, proxies), "")}});
  r.Exact("/api/signup", {{"POST", h(signupHandler, "")}});
  r.Exact("/api/renew", {{"POST", h(http::renewHandler, "")}});
  r.Prefix("/api/resources", {{"GET", h(http::resourceGetHandler, "/api/resources")},
                              {"PUT", h(http::resourcePutHandler, "/api/resources")},
                              {"POST", h(http::resourcePostHandler, "/api/resources")},
                              {"DELETE", h(http::resourceDeleteHandler, "/api/resources")},
                              {"PATCH", h(http::resourcePatchHandler, "/api/resources")}});
  if (tus) {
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
  r.Prefix("/api/usage", {{"GET", h(http::diskUsage, "/api/usage")}});
  r.Prefix("/api/raw", {{"GET", h(http::rawHandler, "/api/raw")}});
  r.Prefix("/api/search", {{"GET", h(http::searchHandler, "/api/search")}});
  r.Exact("/api/shares", {{"GET", h(http::shareListHandler, "/api/shares")}});
  r.Prefix("/api/share", {{"GET", h(http::shareGetsHandler, "/api/share")},
                          {"POST", h(http::sharePostHandler, "/api/share")},
                          {"DELETE", h(http::shareDeleteHandler, "/api/share")}});
  r.Prefix("/api/public/share/", {{"GET", h(http::publicShareHandler, "/api/public/share/")}});
  r.Prefix("/api/public/dl/", {{"GET", h(http::publicDlHandler, "/api/public/dl/")}});
  r.Exact("/api/users",
          {{"GET", h(http::usersGetHandler, "")}, {"POST", h(http::userPostHandler, "")}});
  r.Pattern("/api/users/{id}", {{"GET", h(http::userGetHandler, "")},
                                {"PUT", h(http::userPutHandler, "")},
                                {"DELETE", h(http::userDeleteHandler, "")}});
  r.Exact("/api/settings",
          {{"GET", h(http::settingsGetHandler, "")}, {"PUT", h(http::settingsPutHandler, "")}});
  r.Fallback({{"GET", webAppHandler(store, server, webassets::All())}}, {"/api", "/health"});
  return r;
}

}  // namespace quenlow::server
