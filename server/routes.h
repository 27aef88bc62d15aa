// The route table of the API: every handler mounted through the request frame under its prefix.
//
// Thread-safety: built once before serving; the router is then only read.
#pragma once

#include <memory>

#include "backend/dav/state.h"
#include "backend/http/tus_store.h"
#include "backend/img/preview_service.h"
#include "backend/settings/settings.h"
#include "backend/storage/storage.h"
#include "server/client_address.h"
#include "server/login_limiter.h"
#include "server/router.h"

namespace quenlow::server {

// The routes under server->BaseURL. store, server, limiter and proxies are shared by every
// request and must outlive the router. tus keeps the resumable uploads and previews makes the
// image previews (the routes of either are not mounted when it is null); dav, when given,
// mounts WebDAV under /dav.
Router buildRouter(storage::Storage* store, const settings::Server* server, LoginLimiter* limiter,
                   const TrustedProxies* proxies, std::shared_ptr<http::TusStore> tus = nullptr,
                   std::shared_ptr<img::PreviewService> previews = nullptr,
                   std::optional<dav::Options> dav = std::nullopt);

// GET /health: 200 with the body "ok", without touching the database.
void healthHandler(web::ResponseWriter& w, web::Request& r);

}  // namespace quenlow::server
